#pragma once

// Files made in a known order of their change times. The file system stamps a change with a coarse
// clock (a tick of a few milliseconds), so two files made one after the other may share a time.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/wait.hpp"

namespace vantrel::testing {

// Waits until a file made now beside `path` gets a later change time than `path` has; false when the
// clock did not move on within the wait's bound.
inline bool wait_for_a_later_change_time(const std::filesystem::path& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) return false;
  const std::filesystem::path probe = path.string() + ".change-time-probe";
  return wait_until([&] {
    std::ofstream(probe).close();
    struct stat made {};
    const bool later =
        ::lstat(probe.c_str(), &made) == 0 &&
        (made.st_ctim.tv_sec != before.st_ctim.tv_sec ? made.st_ctim.tv_sec > before.st_ctim.tv_sec
                                                      : made.st_ctim.tv_nsec > before.st_ctim.tv_nsec);
    std::filesystem::remove(probe);
    return later;
  });
}

}  // namespace vantrel::testing
