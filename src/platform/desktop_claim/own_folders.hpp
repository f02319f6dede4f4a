#pragma once

// The folders of this user's alone where every window of the user holds its claim and listens, and
// the names of a data folder's claim and sockets in them.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/folders.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

// The folder of this user's alone where the windows of all the user's data folders hold their claims
// and listen: "vantrel" in the user's runtime folder ($XDG_RUNTIME_DIR) when that is a folder of this
// user's that no other user may enter, else "vantrel-desktop" in the user's cache folder, which is
// in the user's home. No other user can make, take or lock a name in it, nor make it before the user
// does. Kept open: every name in it is reached through the descriptor, so that no path is too long
// for a socket's address and the folder cannot be swapped under a program that holds it.
struct OwnFolder {
  std::shared_ptr<const UniqueFd> fd;
  std::filesystem::path path;
};
constexpr char kRuntimeFolderName[] = "vantrel";
constexpr char kCacheFolderName[] = "vantrel-desktop";

// The own folder in the user's runtime folder, made if missing; nothing when this process has no
// runtime folder of the user's alone, or nothing can be made in it.
std::optional<OwnFolder> open_runtime_own_folder(const Environment& environment);

// The own folder where this process holds a claim and listens, made if missing: the one in the runtime
// folder when it can be had, else the one in the cache folder.
Result<OwnFolder> open_own_folder();

// The own folder in the user's cache folder, made if missing.
Result<OwnFolder> open_cache_own_folder(const Environment& environment);

// Whether the path of the own folder `own` still leads to it.
bool still_there(const OwnFolder& own);

// Every own folder where a window of this user's may hold its claim and listen, as they are now: the one
// in the runtime folder, when this process has a runtime folder of the user's alone, then the one in
// the cache folder, where a window goes while its runtime folder is gone. Only those that exist and
// are the user's alone: nothing is made to look. `also`, the folder a window's marker names as where it
// listens (one of another session's runtime folder), is looked at last.
std::vector<OwnFolder> own_folders(const std::filesystem::path& also = {});

// The paths of the own folders of this process, whether they exist or not.
std::vector<std::filesystem::path> own_folder_paths();

// The names of the data folder `info` in the own folder: the lock that is its claim, and the socket
// its window listens at. Both are made from the folder's identity, the same wherever it is moved.
std::string claim_name(const struct stat& folder);
std::string socket_name(const struct stat& folder);

// The name of the socket where the program claimed at the path `data_folder` listens as well: made
// from the folder the path leads into (its identity) and the data folder's name there, so that it is
// found while no folder is at the path. Empty when the folder above cannot be looked at.
std::string place_name(const std::filesystem::path& data_folder);

// The socket `name` in the own folder `own`, reached through its descriptor.
DesktopAddress address_in(const OwnFolder& own, std::string_view name);

// Whether a program listens at `name` in the own folder: connected to at once, or its queue full.
bool someone_listens(const OwnFolder& own, const std::string& name);

}  // namespace vantrel::platform::claiming
