#pragma once

// What the system's table of locks and the user's processes tell of who holds a file.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace vantrel::platform::claiming {

// Whether the system's table of locks lists an flock on the file `info` taken by a process this one
// can see. That is all the table tells: the process it names is the one that took the lock, whose
// number may since have gone to another process, not the one that holds it now; the file is named by
// the device of its file system, which need not be the one stat gives (btrfs names the whole file
// system's, stat the subvolume's); and a lock taken in an enclosing pid namespace is not listed.
bool lock_table_lists(const struct stat& info);

// A process as a sentence names it.
struct SeenProcess {
  pid_t pid = 0;
  std::string name;
  bool stopped = false;
};

// The process of this user's, of those this one can see, that holds an flock on the file `info`
// through one of its descriptors (any but this process's own `judging`), as the kernel's lines on the
// descriptor show it; nothing when none does. Having the file open is not holding it: a shell whose
// descriptor is on the folder, or whose working folder it is, holds nothing.
std::optional<SeenProcess> flock_holder_of_this_user(const struct stat& info, int judging);

}  // namespace vantrel::platform::claiming
