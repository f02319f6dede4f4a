#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

// Files that hold secrets (tokens, credential entries) and the folders around them.
inline constexpr mode_t kOwnerOnlyFile = 0600;
inline constexpr mode_t kOwnerOnlyFolder = 0700;
// Files anyone on the machine may read (a launch-at-login entry); the umask still applies.
inline constexpr mode_t kSharedFile = 0644;

// The operating system's text for an errno value, e.g. "Permission denied".
std::string system_error_text(int error_number);

// Whether two looks at files (stat, lstat, fstat) saw one and the same file.
bool same_file(const struct stat& a, const struct stat& b);

// A writer's turn on the file at `path`, which every writer of it replaces whole (a rename over it): an
// flock on the file its name leads to, held until that rename has replaced it. Whoever gets the lock
// of a file replaced meanwhile takes the new one's. Bounded, so that a writer stopped mid-write holds
// no other program up for long: past `bound`, or with no regular file to lock (the first write), the
// writer goes on without a turn (no descriptor).
UniqueFd take_write_turn(const std::filesystem::path& path,
                         std::chrono::milliseconds bound = std::chrono::seconds(1));

// Whether `info` is of a folder of this user's that no other user may enter.
bool folder_of_users_alone(const struct stat& info);

// What a look at a path (lstat, fstat) found, in words for a sentence about a file that is not what
// it should be: "a folder", "a link", "not a file", "a file of another user", "a read-only file", "a
// file with another name elsewhere" (a hard link), or "a file".
std::string_view what_file_is(const struct stat& info);

// What set_aside took off a path: what it was (what_file_is), and its new name; none when it was
// deleted, as a link or an empty folder is, which hold nothing of anyone's.
struct SetAside {
  std::string_view was;
  std::optional<std::filesystem::path> kept_as;
};

// Whether `info` is of a lock file this program may hold: a regular file of the user's own, writable by
// them, which no other user can hold open or take away and which is no link leading the lock elsewhere.
bool lock_file_of_ours(const struct stat& info);

// The process ids the system's table of locks (/proc/locks) lists as takers of an flock on the file
// `info`. That is all the table tells: the process it names is the one that took the lock, whose number
// may since have gone to another process; the file is named by the device of its file system, which need
// not be the one stat gives (btrfs names the whole file system's, stat the subvolume's); and a lock taken
// in an enclosing pid namespace is not listed.
std::vector<pid_t> flock_takers(const struct stat& info);

// A process as a sentence names it to the user.
struct ProcessSeen {
  pid_t pid = 0;
  std::string name;      // its command's name, as ps shows it: "vantrel-invoke"
  bool stopped = false;  // stopped (Ctrl-Z, SIGSTOP) or held by a debugger
  uid_t user = 0;        // whose it is
};

// The process `pid` as this one sees it now; nothing when it sees none.
std::optional<ProcessSeen> process_seen(pid_t pid);

// The process of this user's, of those this one can see, that holds an flock on the file `info` through
// one of its descriptors (any but this process's own `judging`; with -1, none of this process's), as the
// kernel's lines on the descriptor show it; nothing when none does. Having the file open is not holding
// it: a shell whose descriptor is on the folder, or whose working folder it is, holds nothing.
std::optional<ProcessSeen> flock_holder_of_this_user(const struct stat& info, int judging);

// The same for a lock of any kind on the file `info` (an flock, a record lock of a process or of an
// open file description, as the lock files of earlier builds are held).
std::optional<ProcessSeen> lock_holder_of_this_user(const struct stat& info, int judging);

// The same for the file at `path`, held by another process; nothing where the file is gone.
std::optional<ProcessSeen> flock_holder(const std::filesystem::path& path);

// How many things set aside may wait beside one path: whatever keeps making something there fills these
// names, and set_aside then refuses with a sentence rather than fill the folder.
inline constexpr int kSetAsideNames = 4;

// What may give way at the names beside a path once they are all taken.
enum class GiveWay {
  // Nothing: the names stay taken until the user clears them.
  nothing,
  // The oldest regular file among them (the one last written longest ago): where only files the
  // program writes itself are set aside (its lock files, its logs), what stands at those names is its
  // own, and it never fills them for good. A folder, a link or anything but a regular file is left as
  // it is.
  own_files,
};

// Takes what was found at `path` (`found`, an lstat of it) off that name, never following a link:
// renamed, replacing nothing, to the first free one of a few names beside it ("{path}.set-aside-1" to
// "-4"), then deleted when it is a link or an empty folder. With all four taken, `give_way` says
// whether the oldest of what stands there is removed to make room; a failure that remains says what
// to do. What the rename took may be a file another program put there meanwhile that `in_order`
// accepts: it goes back, or, when the name was taken again meanwhile, is deleted if empty and else
// left under its new name. Nothing when nothing was taken off. The failure names the path and what
// was found, with the operating system's text.
Result<std::optional<SetAside>> set_aside(const std::filesystem::path& path, const struct stat& found,
                                          const std::function<bool(const struct stat&)>& in_order,
                                          GiveWay give_way = GiveWay::nothing);

// Opens /dev/null read-only in each of the standard descriptors 0, 1 and 2 that is closed. A program
// started with one of them closed would hand its number to the first file it opens (the log), and
// what it writes to the terminal would land in that file. Read-only, so that a write to a standard
// output that was closed still fails and can say so. Called first thing, before any file is opened.
void occupy_closed_standard_descriptors();

// Whether some process holds a record lock (lockf, fcntl) on any part of the open file `fd`, this one
// through another descriptor included; also when that cannot be asked, so that such a file is kept.
// A file so locked is another program's, whatever its name: our writers hold flock locks only.
bool record_locked(int fd);

// Both ends of a new pipe, each closed at an exec.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe> make_pipe();

// A value made for one use (a start check, a request's token): 128 bits of the system's random
// source, as 32 hexadecimal digits.
Result<std::string> one_time_value();

// Writes all of `bytes` to `fd`, going on after a short or an interrupted write. The failure is the
// operating system's text.
Result<void> write_all(int fd, std::string_view bytes);

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old content or the
// new, never a mix: the bytes go to a temporary file in the same folder, are flushed to disk, and
// the temporary file is renamed over `path`. The new file gets `mode` (less the umask). The folder
// must exist. The failure is the operating system's text. Given `locked`, the new file's lock (an flock,
// taken before the rename) is handed to it: a write turn on the file (take_write_turn) that the writer
// held stays its own past the rename, for as long as it keeps both.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                   UniqueFd* locked = nullptr);

// The most read_file takes: far more than any small file of the program holds (its settings, state,
// tokens and credential entries are a few hundred bytes), far less than memory.
inline constexpr size_t kSmallFileLimit = size_t{1} << 20;

// The whole content of a regular file (a link to one included), read without waiting on whatever
// stands in its place; nothing when the file does not exist. A FIFO, a device or anything else but a
// regular file fails with "Not a regular file" (a folder with "Is a directory"), a file past
// kSmallFileLimit with "File too large", any other failure with the operating system's text.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

// Deletes a file. A file that is already gone counts as deleted.
Result<void> remove_file(const std::filesystem::path& path);

// Creates `path` and any missing parents owner-only (0700). Folders that already exist keep their
// permissions. The failure is the operating system's text.
Result<void> create_private_folder(const std::filesystem::path& path);

// Takes every right of group and others off an existing folder; a missing folder is left missing.
// The failure is the operating system's text.
Result<void> narrow_to_owner(const std::filesystem::path& folder);

// Whether `name` is one plain name in a folder: not empty, no "/", neither "." nor "..".
bool plain_name(std::string_view name);

// An open folder to walk below: `folder` itself, as its path leads to it.
UniqueFd open_folder(const std::filesystem::path& folder);
// The folder `name` in the open folder `parent`, never through a link: a link in its place, or
// anything but a folder, gives no descriptor. A name that is not one plain name gives none either.
UniqueFd open_folder_in(int parent, const std::string& name);
// The names in an open folder, "." and ".." left out; none when it cannot be read.
std::vector<std::string> folder_names(int folder);

// Deletes the temporary files that write_file_atomically left in the open folder `folder` when it was
// killed mid-way writing a file whose name `ours` accepts (a name too long to be kept whole in a
// temporary file's name is given shortened). A write still under way, in this process or another,
// keeps its file and completes; so does a file another program holds a record lock on. Other files
// are never touched, nothing is reached through a link, and failures are skipped. Answers how many
// were deleted.
int remove_abandoned_temporary_files(int folder, const std::function<bool(std::string_view target)>& ours);
// The same in the folder `folder` leads to.
int remove_abandoned_temporary_files(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view target)>& ours);

}  // namespace vantrel::platform
