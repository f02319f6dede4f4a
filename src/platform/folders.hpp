#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::platform {

// Reads one environment variable: its value, or nothing when it is not set. Injected so that the
// folder rules can be tested without touching the process environment.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment. HOME falls back to the account's home folder from the user database
// when it is not set.
Environment process_environment();

// Where the program keeps its settings, state and token files:
// $XDG_DATA_HOME/<application identifier>, by default ~/.local/share/<application identifier>.
// Empty and relative values of the XDG variables count as unset.
Result<std::filesystem::path> data_folder(const Environment& environment, std::string_view app_id);

// Where the log files and diagnostics exports go:
// $XDG_STATE_HOME/<application identifier>/logs, by default ~/.local/state/<application identifier>/logs.
Result<std::filesystem::path> log_folder(const Environment& environment, std::string_view app_id);

// The user's runtime folder, $XDG_RUNTIME_DIR, when it is set to an absolute path; whether it is the
// user's alone is for the caller to check.
std::optional<std::filesystem::path> runtime_folder(const Environment& environment);

// The user's cache folder: $XDG_CACHE_HOME, by default ~/.cache.
Result<std::filesystem::path> cache_folder(const Environment& environment);

// Where launch-at-login entries live: $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
Result<std::filesystem::path> autostart_folder(const Environment& environment);

// The folder that decides who may act in `folder`: `folder` itself where it exists, else the nearest
// folder above it that does (where it would be made), and its owner. Nothing for a folder shared by
// every user (sticky and open to all, as /tmp is), where what each makes is their own, and where
// nothing on the way can be looked at.
struct FolderOwner {
  std::filesystem::path folder;
  uid_t uid = 0;
};
std::optional<FolderOwner> owner_of(const std::filesystem::path& folder);

// The nearest folder above `path` (or `path` itself) that this process may not pass through, where
// that keeps it from looking at `path`, and its owner; nothing when `path` can be looked at or is
// kept from it for another reason.
std::optional<FolderOwner> closed_folder_above(const std::filesystem::path& path);

// The name of the user `uid` in the user database; nothing when it has none.
std::optional<std::string> user_name(uid_t uid);

// The path of the running executable.
Result<std::filesystem::path> current_executable();

// The program folder: the folder of the running executable, links resolved, as it was when first
// asked (the shell asks at start-up). Its neighbours (the phone engine, the desktop program, the
// runner) are found there. Kept from the start because the kernel's name for the executable follows
// the file: once an update has swapped a new folder in under the same name, the running
// executable's folder is the old one under its new name, and the program folder's name is the
// one that starts the new program.
Result<std::filesystem::path> program_folder();

}  // namespace vantrel::platform
