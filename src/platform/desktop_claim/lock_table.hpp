#pragma once

// What the system's table of locks and the user's processes tell of who holds a file.
#include <sys/stat.h>

namespace vantrel::platform::claiming {

// Whether the system's table of locks lists an flock on the file `info` taken by a process this one
// can see. That is all the table tells: the process it names is the one that took the lock, whose
// number may since have gone to another process, not the one that holds it now; the file is named by
// the device of its file system, which need not be the one stat gives (btrfs names the whole file
// system's, stat the subvolume's); and a lock taken in an enclosing pid namespace is not listed.
bool lock_table_lists(const struct stat& info);

// Whether a process of this user's that this one can see has the file `info` open, through any
// descriptor but this process's own `judging`; also when the processes cannot be looked at.
bool open_in_a_process_of_this_user(const struct stat& info, int judging);

}  // namespace vantrel::platform::claiming
