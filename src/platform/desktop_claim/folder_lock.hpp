#pragma once

// The data folder's own lock and its lock file, who holds them, and what a program restarted in place
// is handed of them.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/desktop_claim/marker.hpp"
#include "platform/desktop_claim/own_folders.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

constexpr char kLockName[] = "desktop.lock";

// The folder `data_folder` leads to now, open for reading: a descriptor that can be locked, and that
// reaches the folder wherever it goes.
UniqueFd open_folder_by_name(const std::filesystem::path& data_folder);

// Locks the open folder `folder` for this process: true once it holds the lock, false when another
// program does. The lock goes with the folder's descriptor (an exec among the ways, as it is
// close-on-exec), and no removal or replacement of a file in the folder can separate it from the
// folder. A file system that keeps no such locks leaves the claim to the lock file alone.
Result<bool> lock_folder(int folder, const std::filesystem::path& data_folder);

// Whether the open folder `folder`, whose flock this process was refused through that descriptor, is
// held by another user. A lock whose holder cannot be named as another user's counts as this user's,
// never as free, so that two windows never share a folder whatever the start's place or namespace
// and whatever the table of locks names. Another user can hold it only through a descriptor opened
// while the folder let others in, and holds it as long as it likes, whatever its rights now (the
// first window narrows them): the lock is another user's when the table lists it, taken by a process
// this one can see, and no process of this user's that this one can see holds it by its descriptors.
// A window of the user's in a process table this one cannot see is not listed so; the process the
// table names is not trusted, as its number may have gone to another.
bool locked_by_another_user(int folder);

// Who holds the open data folder `folder`.
struct Holder {
  enum Kind {
    none,
    // A window of this build, whose claim is in the own folder, or whose marker in the data folder
    // names a process that runs: reached at its socket there.
    reachable,
    // Another, out of this program's reach: its lock file locked, or the folder locked by this user,
    // but no claim in the own folder; or a marker of another machine. A window of an earlier build,
    // or one started where another own folder is the user's (another session, another mount
    // namespace).
    out_of_reach,
  };
  Kind kind = none;
  std::string socket;             // reachable: the name of its socket in the own folders
  std::string says;               // out_of_reach: the sentence that says who holds it, when that is known
  std::filesystem::path listens;  // reachable by its marker: the folder it listened in as it claimed
  pid_t process = 0;              // reachable by its marker: its process, as this start numbers it
};

// Who the marker `marker` of the open data folder `folder` names as its holder: none when it names a
// process that has ended, or that is no Vantrel of this user's. A holder this start cannot see is
// judged by the folder's locks, which it would hold: none when this start holds them itself
// (`locks_held_here`), or they are free.
Holder holder_of_marker(int folder, const ClaimMarker& marker, bool locks_held_here = false);

// The same for the marker in the open data folder `folder`: none when there is none.
Holder holder_marked(int folder, bool locks_held_here = false);

// What a start says of a data folder that the process `holder` of the user's own holds: which
// process, whether it is stopped, and what to do; out of the start's reach, or `reached` but giving
// no answer.
std::string held_by_sentence(const ProcessSeen& holder, bool reached = false);

// Who holds the open data folder `folder`, its claim looked for in each of the own folders `places`.
Holder holder_of(int folder, const std::vector<OwnFolder>& places);

// The lock file `name` of the open folder `folder` (shown as `lock_path`), locked for this process; no
// descriptor when another program holds it. A spoiled lock file is replaced first. In the data folder,
// call holding the claim, which keeps other starts out: two starts that each replaced the other's file
// would each hold a lock.
Result<UniqueFd> lock_in(int folder, const char* name, const std::filesystem::path& lock_path);

// The own folder where the claim `name` is taken, and the claim locked there (no descriptor when
// another program holds it): the one in the runtime folder, else, where that cannot hold it for any
// reason (no free inode, no room, not the user's alone), the one in the cache folder; only the one in
// the runtime folder when `runtime_only`.
struct ClaimPlace {
  OwnFolder own;
  UniqueFd claim;
};
Result<ClaimPlace> lock_in_own_folder(const std::string& name, bool runtime_only = false);

// A socket that a program of an earlier make listened on in the open folder `folder`, left behind: no
// program listens there once this one holds the folder, so it is taken off. Anything else at the
// name is the user's.
void remove_earlier_socket(int folder);

// Whether the open file `lock` is the lock file of the open folder `folder` and locked by this process
// (or free, and locked by it now). In a folder this process may no longer look into (its rights
// taken away), the name cannot show that it still leads to the file: the file is trusted then.
bool holds_lock_file(int folder, int lock);

// Whether the open file `claim` is the claim's lock file of the open data folder `folder`, in the own
// folder, and locked by this process (or free, and locked by it now).
bool holds_claim(int folder, int claim);

// Why the open folder `folder`, with its claim `claim` and its lock file `lock`, cannot go from a
// program to the one that replaces it in place; nothing when it can: a folder whose claim this process
// holds, or, handed over by an earlier build (no claim), whose own lock it holds, or, where the file
// system keeps no such locks, whose lock file it holds. The descriptors are all it looks at, never the
// folder's name or rights, so both programs come to the same answer.
std::optional<std::string> handover_refused(int folder, int lock, int claim);

}  // namespace vantrel::platform::claiming
