#pragma once

// Folders handed to another account, for tests that run as root and play a user who owns some of
// the files and not others.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

namespace vantrel::testing {

// The account tests play the user with when they run as root.
inline constexpr uid_t kNobody = 65534;

// Gives a file, or a folder and everything in it, to `owner` (its group too); links themselves
// change hands, never what they name. False when any of it could not be changed.
inline bool give_to(const std::filesystem::path& path, uid_t owner) {
  bool all = ::lchown(path.c_str(), owner, owner) == 0;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return all;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    all = ::lchown(it->path().c_str(), owner, owner) == 0 && all;
  return all && !error;
}

}  // namespace vantrel::testing
