#pragma once

// What every host (the desktop window and the headless invoker) does before the first command:
// open the log, build and register the session state, and bring launch at login in line with the
// settings. The session's own start-up (its credential store, its hooks) follows in the backend.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "platform/folders.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace vantrel::shell {

// The data folder for the built-in application identifier.
Result<std::filesystem::path> default_data_folder(const platform::Environment& environment);

// Why this run may not act on `data_folder`: its effective user does not own the folder (or, where it
// does not exist yet, the folder it would be made in), as root under `sudo -E`, or `su` without `-`,
// with the user's environment finds it; a run as root also on the user's log, cache and settings
// folders, its runtime folder and its display's authority. A data folder behind a folder closed to
// this user (HOME left at root's home) is refused as well, naming that folder. One sentence naming the owner and what to do; nothing for a run of the owner's. Asked once
// at the start, before anything is made: such a run writes nothing in the user's folders.
std::optional<std::string> run_by_another_user(const std::filesystem::path& data_folder,
                                               const platform::Environment& environment);

// Whether the program makes `data_folder` its own: its default folder, or one that does not exist yet
// and that the program creates when it first writes there. A folder the user named that exists already
// (the runner's --data-dir) is not the program's.
bool program_makes_data_folder(const std::filesystem::path& data_folder,
                               const platform::Environment& environment);

// Deletes the temporary files that writes killed mid-way left in the data folder and in the credential
// files kept under it, for the files the program writes there (kFilesWrittenWhole) only; a write still
// under way keeps its file, and nothing is reached through a link below the data folder. Answers how
// many were deleted. For every data folder the program writes, whoever made it.
int remove_abandoned_writes(const std::filesystem::path& data_folder);

// Deletes what killed writes left in the data folder (remove_abandoned_writes) and, when the program
// made the folder (program_makes_data_folder), narrows it to owner-only. Problems are logged.
void tidy_data_folder(const std::filesystem::path& data_folder, bool made_by_program);

// What a start line says of the program's arguments: "no arguments", or their count and a short
// digest ("3 arguments (digest 1a2b3c4d)"), the same for the same arguments in the same order. No
// argument is ever written.
std::string arguments_summary(std::span<const std::string> arguments);

// Whether start-up writes the line naming the program, its version, folder, process and arguments
// summed up. The runner writes none: a script may run it thousands of times, and the window's own
// lines would rotate out of the log.
enum class StartLine { written, none };

// Opens the log in the environment's log folder, writes the start line, loads the state from
// `data_folder` and registers it with `app` (the caller keeps the returned state alive as long as
// `app`). The log opens first, so a settings file set aside at start-up is recorded in it; the data
// folder is tidied before it is read, and what a killed update left beside the
// program folder is removed.
std::unique_ptr<AppState> start_shell(App& app, const std::filesystem::path& data_folder,
                                      const platform::Environment& environment,
                                      StartLine start_line = StartLine::written);

}  // namespace vantrel::shell
