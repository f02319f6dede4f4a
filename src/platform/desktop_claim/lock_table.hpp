#pragma once

// What the system's table of locks tells of who holds a file (the user's processes tell the rest:
// platform::flock_holder_of_this_user).
#include <sys/stat.h>
#include <sys/types.h>

namespace vantrel::platform::claiming {

// Whether the system's table of locks lists an flock on the file `info` taken by a process this one
// can see. That is all the table tells: the process it names is the one that took the lock, whose
// number may since have gone to another process, not the one that holds it now; the file is named by
// the device of its file system, which need not be the one stat gives (btrfs names the whole file
// system's, stat the subvolume's); and a lock taken in an enclosing pid namespace is not listed.
bool lock_table_lists(const struct stat& info);

}  // namespace vantrel::platform::claiming
