#include "platform/desktop_claim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/start_check.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

namespace {

constexpr char kLockName[] = "desktop.lock";
// Where programs of earlier makes listened, in the folder itself.
constexpr char kEarlierSocketName[] = "desktop.socket";
constexpr std::string_view kTaken = "ok\n";
// A restart asked of a program whose folder was removed: it does not restart, as a new program would
// start with nothing of its session, and the caller says so.
constexpr std::string_view kFolderRemoved = "removed\n";
// The whole exchange with a running program, connecting included: one that holds the folder listens
// within moments of taking it, and answers at once.
constexpr auto kAnswerBound = std::chrono::seconds(10);
// How long a caller waits for a program that holds the folder and listens nowhere: one restarted in
// place comes up within its start check's bound and listens at once, then answers within the usual
// bound; one whose socket was taken away listens anew within a look (kLookAgainEvery).
constexpr auto kComingUpBound = kStartCheckBound + kAnswerBound;
// The same for a sign-out or a sign-in, which a program coming up reads from the folder anyway: a few
// looks, so that a socket taken away a moment ago is listened at again.
constexpr auto kToldBound = std::chrono::seconds(5);
// How long a start looks again at a folder held out of its reach before it says so: a program of this
// build lets its claim go a moment before the rest as it ends, and takes it again within a look
// (kLookAgainEvery) when its own folder was removed.
constexpr auto kOutOfReachBound = std::chrono::milliseconds(1500);
constexpr std::string_view kOutOfReach =
    "Vantrel is already running, out of reach of this start: a window of an earlier version, or one "
    "started in another session or namespace, holds its data folder.";
// How often the claim looks at its names again while no caller comes.
constexpr auto kLookAgainEvery = std::chrono::milliseconds(1000);

constexpr std::pair<DesktopRequest, std::string_view> kRequestWords[] = {
    {DesktopRequest::show, "show\n"},
    {DesktopRequest::restart, "restart\n"},
    {DesktopRequest::signed_out, "signed-out\n"},
    {DesktopRequest::signed_in, "signed-in\n"},
};

std::string_view request_word(DesktopRequest request) {
  for (const auto& [known, word] : kRequestWords)
    if (known == request) return word;
  return {};
}

std::optional<DesktopRequest> request_of(std::string_view line) {
  for (const auto& [request, word] : kRequestWords)
    if (word == line) return request;
  return std::nullopt;
}

// An open-file-description lock: it goes when every descriptor of the file's one opening is closed,
// at an exec among them (the descriptor is close-on-exec), and a test of it takes nothing.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// The folder `data_folder` leads to now, open for reading: a descriptor that can be locked, and that
// reaches the folder wherever it goes.
UniqueFd open_folder_by_name(const std::filesystem::path& data_folder) {
  return UniqueFd(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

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

// Whether the open folder `fd` is this user's, and no other user may enter it.
bool users_alone(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && folder_of_users_alone(info);
}

// The folder `path` names in the open folder `base`, made owner-only if missing, open; never through a
// link. Refused when it is not this user's; one of the user's that others may enter is narrowed.
Result<UniqueFd> open_own_folder_in(int base, const std::filesystem::path& path) {
  const auto failed = [&](int error) { return fail(fmt::format("{}: {}", path.string(), system_error_text(error))); };
  const std::string name = path.filename().string();
  if (::mkdirat(base, name.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  UniqueFd own(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!own || ::fstat(own.get(), &info) != 0) return failed(errno);
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} is another user's folder", path.string()));
  if ((info.st_mode & 077) != 0 && ::fchmod(own.get(), 0700) != 0) return failed(errno);
  return own;
}

// The own folder in the user's runtime folder, made if missing; nothing when this process has no
// runtime folder of the user's alone, or nothing can be made in it.
std::optional<OwnFolder> open_runtime_own_folder(const Environment& environment) {
  const auto runtime = runtime_folder(environment);
  if (!runtime) return std::nullopt;
  const UniqueFd base(::open(runtime->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!base || !users_alone(base.get())) return std::nullopt;
  auto own = open_own_folder_in(base.get(), *runtime / kRuntimeFolderName);
  if (!own) return std::nullopt;
  return OwnFolder{std::make_shared<const UniqueFd>(std::move(*own)), *runtime / kRuntimeFolderName};
}

Result<OwnFolder> open_own_folder() {
  const Environment environment = process_environment();
  if (auto runtime = open_runtime_own_folder(environment)) return std::move(*runtime);
  const auto cache = cache_folder(environment);
  if (!cache) return std::unexpected(cache.error());
  std::error_code not_made;
  std::filesystem::create_directories(*cache, not_made);
  const UniqueFd base(::open(cache->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return fail(fmt::format("{}: {}", cache->string(), system_error_text(errno)));
  auto own = open_own_folder_in(base.get(), *cache / kCacheFolderName);
  if (!own) return std::unexpected(own.error());
  return OwnFolder{std::make_shared<const UniqueFd>(std::move(*own)), *cache / kCacheFolderName};
}

// Whether the path of the own folder `own` still leads to it.
bool still_there(const OwnFolder& own) {
  struct stat named {}, opened{};
  return ::stat(own.path.c_str(), &named) == 0 && ::fstat(own.fd->get(), &opened) == 0 && same_file(named, opened);
}

// Every own folder where a window of this user's may hold its claim and listen, as they are now: the one
// in the runtime folder, when this process has a runtime folder of the user's alone, then the one in
// the cache folder, where a window goes while its runtime folder is gone. Only those that exist and
// are the user's alone: nothing is made to look.
std::vector<OwnFolder> own_folders() {
  const Environment environment = process_environment();
  std::vector<std::filesystem::path> paths;
  if (const auto runtime = runtime_folder(environment)) paths.push_back(*runtime / kRuntimeFolderName);
  if (const auto cache = cache_folder(environment)) paths.push_back(*cache / kCacheFolderName);
  std::vector<OwnFolder> found;
  for (auto& path : paths) {
    UniqueFd own(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own && users_alone(own.get()))
      found.push_back(OwnFolder{std::make_shared<const UniqueFd>(std::move(own)), std::move(path)});
  }
  return found;
}

// The names of the data folder `info` in the own folder: the lock that is its claim, and the socket
// its window listens at. Both are made from the folder's identity, the same wherever it is moved.
std::string identity(const struct stat& info) {
  return fmt::format("{}:{}", info.st_dev, info.st_ino);
}
std::string claim_name(const struct stat& folder) {
  return fmt::format("folder-{}.lock", identity(folder));
}
std::string socket_name(const struct stat& folder) {
  return fmt::format("folder-{}.socket", identity(folder));
}

// The name of the socket where the program claimed at the path `data_folder` listens as well: made
// from the folder the path leads into (its identity) and the data folder's name there, so that it is
// found while no folder is at the path. Empty when the folder above cannot be looked at.
std::string place_name(const std::filesystem::path& data_folder) {
  std::error_code no_cwd;
  std::filesystem::path path = std::filesystem::absolute(data_folder, no_cwd).lexically_normal();
  if (no_cwd) return {};
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  struct stat above {};
  if (name.empty() || ::stat(path.parent_path().c_str(), &above) != 0) return {};
  // A name that would make the socket's address too long is told apart by a digest of it.
  if (name.size() > 32) return fmt::format("in-{}-{:016x}.socket", identity(above), std::hash<std::string>{}(name));
  return fmt::format("in-{}-{}.socket", identity(above), name);
}

// The socket `name` in the own folder `own`, reached through its descriptor.
DesktopAddress address_in(const OwnFolder& own, std::string_view name) {
  DesktopAddress at;
  at.through = own.fd;
  at.address.sun_family = AF_UNIX;
  const std::string path = fmt::format("/proc/self/fd/{}/{}", own.fd->get(), name);
  const size_t length = std::min(path.size(), sizeof at.address.sun_path - 1);
  std::memcpy(at.address.sun_path, path.data(), length);
  at.length = socklen_t(offsetof(sockaddr_un, sun_path) + length + 1);
  return at;
}

// Whether the process at the other end of the connected socket `fd` runs as this user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int got = ::poll(&p, 1, static_cast<int>(left.count()));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

// Reads one line of at most a few bytes.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char c = 0;
  while (line.size() < 16 && ready(fd, POLLIN, deadline)) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// A peer that went away must not end this program with SIGPIPE.
bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Locks the open folder `folder` for this process: true once it holds the lock, false when another
// program does. The lock goes with the folder's descriptor (an exec among the ways, as it is
// close-on-exec), and no removal or replacement of a file in the folder can separate it from the
// folder. A file system that keeps no such locks leaves the claim to the lock file alone.
Result<bool> lock_folder(int folder, const std::filesystem::path& data_folder) {
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  }
  return true;
}

// Whether the system's table of locks lists an flock on the file `info` taken by a process this one
// can see (flock_takers says what the table does not tell).
bool lock_table_lists(const struct stat& info) {
  return !flock_takers(info).empty();
}

// Whether a process of this user's that this one can see has the file `info` open, through any
// descriptor but this process's own `judging`; also when the processes cannot be looked at.
bool open_in_a_process_of_this_user(const struct stat& info, int judging) {
  const UniqueFd processes = open_folder("/proc");
  if (!processes) return true;
  const std::string self = std::to_string(::getpid());
  for (const std::string& process : folder_names(processes.get())) {
    struct stat owner {};
    if (process.find_first_not_of("0123456789") != std::string::npos ||
        ::fstatat(processes.get(), process.c_str(), &owner, 0) != 0 || owner.st_uid != ::geteuid())
      continue;
    const UniqueFd descriptors(
        ::openat(processes.get(), (process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptors) continue;
    for (const std::string& fd : folder_names(descriptors.get())) {
      if (process == self && fd == std::to_string(judging)) continue;
      struct stat opened {};
      if (::fstatat(descriptors.get(), fd.c_str(), &opened, 0) == 0 && same_file(opened, info)) return true;
    }
  }
  return false;
}

// Whether the open folder `folder`, whose flock this process was refused through that descriptor, is
// held by another user. A lock whose holder cannot be named as another user's counts as this user's,
// never as free, so that two windows never share a folder whatever the start's place or namespace
// and whatever the table of locks names. Another user can hold it only through a descriptor opened while
// the folder let others in; one that lets no other user in now is taken as the user's (a lock taken
// before its rights were narrowed holds it until it goes). Of a folder that lets others in, the lock
// is another user's when the table lists it, taken by a process this one can see, and no process of
// this user's that this one can see has the folder open: the process the table names is not trusted,
// as its number may have gone to another.
bool locked_by_another_user(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0 || folder_of_users_alone(info)) return false;
  return lock_table_lists(info) && !open_in_a_process_of_this_user(info, folder);
}

// Whether the open folder `folder` is locked, by its own flock, by a process of this user's: a window
// (of this build or an earlier one, in this session or namespace or another), or a start halfway
// through its claim. Another user who opened the folder once (while it let others in) can hold that
// lock as long as it likes: such a lock decides nothing.
bool folder_locked_by_this_user(int folder) {
  int refused = 0;
  {
    // Closed before the folder is judged, so that this look is not taken for a holder of the user's.
    UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return false;
    int locked;
    do locked = ::flock(own.get(), LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) refused = errno;
  }
  return refused == EWOULDBLOCK && !locked_by_another_user(folder);
}

// Who holds the open data folder `folder`.
enum class Holder {
  none,
  // A window of this build, whose claim is in the own folder: reached at its socket there.
  reachable,
  // Another, out of this program's reach: its lock file locked, or the folder locked by this user, but
  // no claim in the own folder. A window of an earlier build, or one started where another own folder
  // is the user's (another session, another mount namespace).
  out_of_reach,
};

Holder holder_of(int folder, const OwnFolder* own) {
  struct stat info {};
  if (own != nullptr && ::fstat(folder, &info) == 0) {
    const UniqueFd claim(::openat(own->fd->get(), claim_name(info).c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (claim && record_locked(claim.get())) return Holder::reachable;
  }
  const UniqueFd lock(::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (lock && record_locked(lock.get())) return Holder::out_of_reach;
  if (folder_locked_by_this_user(folder)) return Holder::out_of_reach;
  return Holder::none;
}

// Who holds the open data folder `folder`, its claim looked for in each of the own folders `places`.
Holder holder_of(int folder, const std::vector<OwnFolder>& places) {
  std::optional<Holder> found;
  for (const auto& place : places) {
    found = holder_of(folder, &place);
    if (*found == Holder::reachable) break;
  }
  return found ? *found : holder_of(folder, nullptr);
}

// Takes the spoiled entry `found` off the lock file's name in `folder`, never following a link, so
// that a lock file can be made there: true once the name is free, false when another program holds a
// lock on the file there (one that could open it all the same).
Result<bool> clear_lock_name(int folder, const char* name, const struct stat& found,
                             const std::filesystem::path& lock_path) {
  const auto failed = [&](int error) {
    return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(error)));
  };
  if (S_ISDIR(found.st_mode)) {
    // An empty folder holds nothing of anyone's; one with files in it is left to its owner.
    if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST)
      return fail(fmt::format("{} is a folder with files in it", lock_path.string()));
    return failed(errno);
  }
  if (S_ISREG(found.st_mode)) {
    UniqueFd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file && record_locked(file.get())) return false;
  }
  if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return failed(errno);
  return true;
}

// The lock file `name` of the open folder `folder` (shown as `lock_path`), locked for this process; no
// descriptor when another program holds it. A spoiled lock file is replaced first. In the data folder,
// call holding the claim, which keeps other starts out: two starts that each replaced the other's file
// would each hold a lock.
Result<UniqueFd> lock_in(int folder, const char* name, const std::filesystem::path& lock_path) {
  int error = 0;
  // Each round starts over when what it found changed under it: a program of an older make, which
  // does not lock the folder for its life, may be making the file at the same moment.
  for (int round = 0; round < 8; ++round) {
    struct stat found {};
    if (::fstatat(folder, name, &found, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!lock_file_of_ours(found)) {
        auto cleared = clear_lock_name(folder, name, found, lock_path);
        if (!cleared) return std::unexpected(cleared.error());
        if (!*cleared) return UniqueFd();
      }
    } else if (errno != ENOENT) {
      error = errno;
      break;
    }
    UniqueFd lock(
        ::openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat opened {};
    if (!lock || ::fstat(lock.get(), &opened) != 0) {
      error = errno;
      continue;
    }
    if (!S_ISREG(opened.st_mode)) {
      error = EINVAL;
      continue;
    }
    struct flock exclusive = whole_file(F_WRLCK);
    if (::fcntl(lock.get(), F_OFD_SETLK, &exclusive) != 0) {
      if (errno == EAGAIN || errno == EACCES) return UniqueFd();
      error = errno;
      break;
    }
    // The name must still lead to what was locked; a file replaced in between locks nothing.
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened))
      return lock;
    error = ESTALE;
  }
  return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(error)));
}

// A socket that a program of an earlier make listened on in the open folder `folder`, left behind: no
// program listens there once this one holds the folder, so it is taken off. Anything else at the
// name is the user's.
void remove_earlier_socket(int folder) {
  struct stat found {};
  if (::fstatat(folder, kEarlierSocketName, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(found.st_mode))
    (void)::unlinkat(folder, kEarlierSocketName, 0);
}

// Whether this process holds the lock of the open folder `folder` through that very descriptor: true
// once it does (it held it already, or takes it now, as no other program holds it), false when
// another program does, nothing where the file system keeps no such locks. The descriptor is all it
// needs: a folder whose rights were taken away meanwhile is held all the same.
std::optional<bool> holds_folder_lock(int folder) {
  int locked;
  do locked = ::flock(folder, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) return true;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return std::nullopt;
  return false;
}

// Whether the open file `lock` is the lock file of the open folder `folder` and locked by this process
// (or free, and locked by it now). In a folder this process may no longer look into (its rights
// taken away), the name cannot show that it still leads to the file: the file is trusted then.
bool holds_lock_file(int folder, int lock) {
  struct stat opened {
  }, named{};
  if (::fstat(lock, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  if (::fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!same_file(opened, named)) return false;
  } else if (errno != EACCES) {
    return false;
  }
  struct flock exclusive = whole_file(F_WRLCK);
  return ::fcntl(lock, F_OFD_SETLK, &exclusive) == 0;
}

// Whether the open file `claim` is the claim's lock file of the open data folder `folder`, in the own
// folder, and locked by this process (or free, and locked by it now).
bool holds_claim(int folder, int claim) {
  struct stat data {}, opened{}, named{};
  if (claim <= STDERR_FILENO || ::fstat(folder, &data) != 0 || ::fstat(claim, &opened) != 0 ||
      !S_ISREG(opened.st_mode))
    return false;
  const auto own = open_own_folder();
  if (!own || ::fstatat(own->fd->get(), claim_name(data).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(opened, named))
    return false;
  struct flock exclusive = whole_file(F_WRLCK);
  return ::fcntl(claim, F_OFD_SETLK, &exclusive) == 0;
}

// Why the open folder `folder`, with its claim `claim` and its lock file `lock`, cannot go from a
// program to the one that replaces it in place; nothing when it can: a folder whose claim this process
// holds, or, handed over by an earlier build (no claim), whose own lock it holds, or, where the file
// system keeps no such locks, whose lock file it holds. The descriptors are all it looks at, never the
// folder's name or rights, so both programs come to the same answer.
std::optional<std::string> handover_refused(int folder, int lock, int claim) {
  struct stat info {};
  if (folder <= STDERR_FILENO || ::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode))
    return "what was handed over is not a folder";
  if (holds_claim(folder, claim)) return std::nullopt;
  if (const auto held = holds_folder_lock(folder)) {
    if (*held) return std::nullopt;
    return "another program holds it";
  }
  if (lock > STDERR_FILENO && holds_lock_file(folder, lock)) return std::nullopt;
  return "its lock file is no longer held";
}

// A socket listening at a name in the own folder, and the file bound there: a name that no longer
// leads to that file (removed, or something else put there) is listened at anew.
struct Listening {
  UniqueFd socket;
  struct stat file {};

  bool at(const OwnFolder& own, const std::string& name) const {
    struct stat now {};
    return socket && ::fstatat(own.fd->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(now, file);
  }
};

// A socket listening at `name` in the own folder, in place of whatever was there: only this user can
// have put anything there. A socket left there (by a program that ended) is taken off; anything else
// (a folder, a file) is set aside as the lock files are, and `notes` says so.
Result<Listening> listen_in(const OwnFolder& own, const std::string& name, std::vector<ClaimNote>& notes) {
  struct stat found {};
  if (::fstatat(own.fd->get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISSOCK(found.st_mode)) {
      (void)::unlinkat(own.fd->get(), name.c_str(), 0);
    } else {
      const std::filesystem::path path = own.path / name;
      const auto taken = set_aside(path, found, [](const struct stat&) { return false; });
      if (!taken) return std::unexpected(taken.error());
      if (*taken)
        notes.push_back({fmt::format("{} was {}, not this window's socket: {}", path.string(), (*taken)->was,
                                     (*taken)->kept_as ? "it was set aside as " + (*taken)->kept_as->string()
                                                       : std::string("it was removed")),
                         true});
    }
  }
  Listening listening;
  listening.socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const DesktopAddress at = address_in(own, name);
  if (!listening.socket ||
      ::bind(listening.socket.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
      ::listen(listening.socket.get(), 4) != 0 ||
      ::fstatat(own.fd->get(), name.c_str(), &listening.file, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(system_error_text(errno));
  return listening;
}

// Whether a program listens at `name` in the own folder: connected to at once, or its queue full.
bool someone_listens(const OwnFolder& own, const std::string& name) {
  const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const DesktopAddress at = address_in(own, name);
  return probe && (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) == 0 ||
                   errno == EAGAIN || errno == EINPROGRESS);
}

// What a claim holds in one folder.
struct Held {
  UniqueFd folder;  // the folder claimed, wherever it goes; locked unless another user holds its lock
  UniqueFd lock;    // its lock file, locked, for programs of older makes; none once removed
  OwnFolder own;    // where the claim and the sockets are
  UniqueFd claim;   // the claim: its lock file in the own folder, locked
  std::string claim_name, socket_name, place_name;
  Listening listener;       // at socket_name; none when it could not listen
  Listening place;          // at place_name; none where another program of the user's listens there
  bool place_wanted = true;  // false once another program was found listening at place_name
  std::string unreachable_because;
  std::string told_unreachable;  // unreachable_because as the notes last told it
  std::vector<ClaimNote> notes;  // for the log, taken by the claim's thread as it runs

  // Listens where it does not yet, or no longer: at the folder's name, and at the path's, which the
  // program claimed there before, whose folder has gone from the path, may still hold. An own folder
  // removed or replaced is made again, with the claim in it; one in the cache folder is left for the
  // runtime folder as soon as that is usable again (a new login made it again). Called as the claim is
  // taken, and again and again while it is held.
  void listen() {
    const std::filesystem::path was_in = own.path;
    if (move_if_needed()) listen_at_names();
    if (unreachable_because != told_unreachable) {
      if (!unreachable_because.empty())
        notes.push_back({fmt::format("other starts on this data folder cannot reach this window: {}",
                                     unreachable_because),
                         true});
      else
        notes.push_back(
            {fmt::format("other starts on this data folder reach this window in {} now", own.path.string())});
      told_unreachable = unreachable_because;
    } else if (unreachable_because.empty() && own.path != was_in) {
      notes.push_back(
          {fmt::format("other starts on this data folder reach this window in {} now", own.path.string())});
    }
  }

  // Whether the claim is where it should be, moved there if it was not. Without an own folder (none
  // could be had as the claim was taken), one is looked for again.
  bool move_if_needed() {
    const Environment environment = process_environment();
    const auto runtime_path = runtime_folder(environment);
    const bool in_runtime = own.fd && runtime_path && own.path == *runtime_path / kRuntimeFolderName;
    std::optional<OwnFolder> runtime;
    if (!own.fd || !still_there(own) || (!in_runtime && (runtime = open_runtime_own_folder(environment)))) {
      auto again = runtime ? Result<OwnFolder>(std::move(*runtime)) : open_own_folder();
      if (!again) {
        if (own.fd)
          unreachable_because =
              fmt::format("its folder {} is gone: {}", own.path.string(), again.error().message);
        return false;
      }
      auto relocked = lock_in(again->fd->get(), claim_name.c_str(), again->path / claim_name);
      if (!relocked || !*relocked) return false;
      // The claim keeps its number: a restart in place may have named it already.
      const int flags = ::fcntl(claim.get(), F_GETFD);
      if (!claim)
        claim = std::move(*relocked);
      else if (::dup3(relocked->get(), claim.get(), (flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0) < 0)
        return false;
      // Nothing is left listening where no program answers any more: a caller there would wait.
      stop_listening();
      own = std::move(*again);
      place_wanted = true;
    }
    return true;
  }

  void listen_at_names() {
    if (!listener.at(own, socket_name)) {
      auto listening = listen_in(own, socket_name, notes);
      if (listening) {
        listener = std::move(*listening);
        unreachable_because.clear();
      } else {
        listener = {};
        unreachable_because = fmt::format("its socket could not listen: {}", listening.error().message);
      }
    }
    if (place_wanted && !place_name.empty() && !place.at(own, place_name)) {
      place = {};
      if (someone_listens(own, place_name)) {
        place_wanted = false;
      } else if (auto listening = listen_in(own, place_name, notes)) {
        place = std::move(*listening);
      }
    }
  }

  // Takes this program's sockets off their names, where they still lead to them.
  void stop_listening() {
    if (listener.at(own, socket_name)) (void)::unlinkat(own.fd->get(), socket_name.c_str(), 0);
    if (place.at(own, place_name)) (void)::unlinkat(own.fd->get(), place_name.c_str(), 0);
    listener = {};
    place = {};
  }
};

// The claim of the open data folder `folder` in the own folder: its names there, and its lock taken
// (or `handed`, the lock a program replaced in place held); nothing when a window of this build holds it.
// Where no own folder can be had (a full disk without a runtime folder), the folder is held all the
// same, unreached until one can be had.
Result<std::optional<Held>> claim_in_own_folder(UniqueFd folder, const std::filesystem::path& data_folder,
                                                UniqueFd handed = {}) {
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  Held held;
  held.folder = std::move(folder);
  held.claim_name = claim_name(info);
  held.socket_name = socket_name(info);
  held.place_name = place_name(data_folder);
  auto own = open_own_folder();
  if (!own) {
    held.unreachable_because =
        fmt::format("no folder of the user's alone can hold its socket: {}", own.error().message);
    return std::optional<Held>(std::move(held));
  }
  held.own = std::move(*own);
  if (handed) {
    held.claim = std::move(handed);
    return std::optional<Held>(std::move(held));
  }
  auto claim = lock_in(held.own.fd->get(), held.claim_name.c_str(), held.own.path / held.claim_name);
  if (!claim) return std::unexpected(claim.error());
  if (!*claim) return std::nullopt;
  held.claim = std::move(*claim);
  return std::optional<Held>(std::move(held));
}

// Claims the data folder that `data_folder` leads to now (made owner-only if it is missing); nothing
// when another program holds it. The folder's own lock is the claim: every start of the user meets it,
// whatever its runtime folder, its namespace or its file system, and one whose holder cannot be named
// as another user's counts as held. Behind it, the claim's lock in the own folder (which only this
// user can open) tells where the window listens, and the lock file keeps windows of earlier builds
// apart from this one.
Result<std::optional<Held>> claim(const std::filesystem::path& data_folder) {
  if (auto made = create_private_folder(data_folder); !made) return std::unexpected(made.error());
  UniqueFd folder = open_folder_by_name(data_folder);
  if (!folder) return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  auto folder_locked = lock_folder(folder.get(), data_folder);
  if (!folder_locked) return std::unexpected(folder_locked.error());
  if (!*folder_locked && !locked_by_another_user(folder.get())) return std::nullopt;
  auto claimed = claim_in_own_folder(std::move(folder), data_folder);
  if (!claimed || !*claimed) return claimed;
  Held& held = **claimed;
  auto lock = lock_in(held.folder.get(), kLockName, data_folder / kLockName);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::nullopt;
  held.lock = std::move(*lock);
  remove_earlier_socket(held.folder.get());
  // The folder is this program's from here on, whatever becomes of the sockets: a claim given up
  // for want of one would let every later start run beside this one.
  held.listen();
  return claimed;
}

}  // namespace

struct DesktopClaim::Impl {
  OnRequest on_request;
  OnClaimNote on_note;
  Held held;
  std::filesystem::path folder;  // how held.folder's files are reached
  UniqueFd wake;                 // an eventfd: written when the claim stops answering, and by the destructor
  std::thread thread;
  // Guards closing (a request is answered and handed on whole, or not at all) and what the claim's
  // thread changes of held while it runs.
  mutable std::mutex answering;
  bool closing = false;

  bool folder_removed() const {
    struct stat own {};
    return ::fstat(held.folder.get(), &own) == 0 && own.st_nlink == 0;
  }

  void answer_caller(int listener) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer || !same_user(peer.get())) return;
    const std::string line =
        read_line(peer.get(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
    const auto request = request_of(line);
    if (!request) return;
    // A program that began to close would take the request and show nothing: the caller is dropped
    // instead, and looks for the folder to come free.
    std::lock_guard lock(answering);
    if (closing) return;
    // Answered first: a restart may replace this process before another line could be written. A
    // restart on a removed folder is handed on all the same, and refused there as the page's would be.
    const bool removed = *request == DesktopRequest::restart && folder_removed();
    (void)send_text(peer.get(), removed ? kFolderRemoved : kTaken);
    on_request(*request);
  }

  void serve() {
    while (true) {
      // Without one of the sockets, poll passes over its negative descriptor. Between callers the
      // claim looks at its names again, and listens anew where one no longer leads to its socket.
      pollfd fds[3] = {{wake.get(), POLLIN, 0},
                       {held.listener.socket.get(), POLLIN, 0},
                       {held.place.socket.get(), POLLIN, 0}};
      const int got = ::poll(fds, 3, int(kLookAgainEvery.count()));
      if (got < 0 && errno != EINTR) return;
      if (got > 0 && fds[0].revents != 0) {
        // Callers still queued are dropped and later ones find no socket: they look at the folder again.
        std::lock_guard lock(answering);
        held.stop_listening();
        return;
      }
      if (got > 0 && fds[1].revents != 0) answer_caller(held.listener.socket.get());
      if (got > 0 && fds[2].revents != 0) answer_caller(held.place.socket.get());
      std::vector<ClaimNote> notes;
      {
        std::lock_guard lock(answering);
        held.listen();
        notes.swap(held.notes);
      }
      if (on_note)
        for (const auto& note : notes) on_note(note);
    }
  }
};

DesktopClaim::DesktopClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopClaim::~DesktopClaim() {
  if (impl_->thread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
    impl_->thread.join();
  }
  let_go_of_folder(impl_->held.folder.get());
}

void DesktopClaim::stop_answering() {
  {
    std::lock_guard lock(impl_->answering);
    if (impl_->closing) return;
    impl_->closing = true;
  }
  const uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

const std::filesystem::path& DesktopClaim::folder() const {
  return impl_->folder;
}

std::string DesktopClaim::unreachable_because() const {
  std::lock_guard lock(impl_->answering);
  return impl_->held.unreachable_because;
}

Result<std::unique_ptr<DesktopClaim>> DesktopClaim::start_answering(std::unique_ptr<Impl> impl,
                                                                    const std::filesystem::path& data_folder,
                                                                    OnFolderRemoved on_removed) {
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) return fail(system_error_text(errno));
  impl->folder = hold_folder(impl->held.folder.get(), data_folder, std::move(on_removed));
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  return std::unique_ptr<DesktopClaim>(new DesktopClaim(std::move(impl)));
}

Result<std::unique_ptr<DesktopClaim>> DesktopClaim::take(const std::filesystem::path& data_folder,
                                                         OnRequest on_request, OnFolderRemoved on_removed,
                                                         OnClaimNote on_note) {
  auto claimed = claim(data_folder);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return std::unique_ptr<DesktopClaim>();
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  impl->on_note = std::move(on_note);
  impl->held = std::move(**claimed);
  return start_answering(std::move(impl), data_folder, std::move(on_removed));
}

std::unique_ptr<DesktopClaim> DesktopClaim::take_handed_over(std::string_view named,
                                                             const std::filesystem::path& data_folder,
                                                             OnRequest on_request, OnFolderRemoved on_removed,
                                                             OnClaimNote on_note) {
  // Earlier builds name three (no place listener), four (the fourth their place listener, no claim in
  // the own folder) or five (the claim fifth). The sockets named (an earlier build's, at names every
  // user shares) are never kept: this program listens anew.
  int folder = -1, lock = -1, listener = -1, place = -1, claim = -1;
  (void)std::sscanf(std::string(named).c_str(), "%d %d %d %d %d", &folder, &lock, &listener, &place, &claim);
  // This build names its claim fourth; a fourth that is not a claim is a socket, let go below.
  if (claim <= STDERR_FILENO) std::swap(place, claim);
  const int handed[] = {folder, lock, listener, place, claim};
  // Whatever they turn out to be, none of them is for the children this program starts.
  for (int fd : handed)
    if (fd > STDERR_FILENO) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  for (int fd : {listener, place})
    if (fd > STDERR_FILENO) ::close(fd);
  const auto let_go = [&] {
    for (int fd : {folder, lock, claim})
      if (fd > STDERR_FILENO) ::close(fd);
    return nullptr;
  };
  // The folder handed over is trusted whatever its rights or its name now: only its descriptors are
  // tested. One refused is let go whole, so that nothing of it stays held, and unserved, beside the
  // claim this program then takes as any start does.
  if (handover_refused(folder, lock, claim)) return let_go();
  UniqueFd lock_file(lock > STDERR_FILENO && holds_lock_file(folder, lock) ? lock : -1);
  UniqueFd handed_claim(holds_claim(folder, claim) ? claim : -1);
  // What the old program handed over and no longer serves (a lock file removed meanwhile) is let go,
  // and not made again: the claim holds.
  if (!lock_file && lock > STDERR_FILENO) ::close(lock);
  if (!handed_claim && claim > STDERR_FILENO) ::close(claim);
  // An earlier build handed no claim: it is taken now, in the own folder.
  auto claimed = claim_in_own_folder(UniqueFd(folder), data_folder, std::move(handed_claim));
  if (!claimed || !*claimed) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  impl->on_note = std::move(on_note);
  Held& held = impl->held;
  held = std::move(**claimed);
  held.lock = std::move(lock_file);
  remove_earlier_socket(held.folder.get());
  held.listen();
  auto served = start_answering(std::move(impl), data_folder, std::move(on_removed));
  return served ? std::move(*served) : nullptr;
}

std::optional<std::string> DesktopClaim::why_not_handed_over() const {
  if (auto removed = claimed_folder_removed(impl_->folder)) return removed;
  if (auto refused = handover_refused(impl_->held.folder.get(), impl_->held.lock.get(), impl_->held.claim.get()))
    return fmt::format("the data folder {} cannot be handed to the new program: {}",
                       known_path(impl_->folder).string(), *refused);
  return std::nullopt;
}

Handover DesktopClaim::handover() const {
  const Held& held = impl_->held;
  // The sockets are not handed over: the new program listens anew at the same names, and callers
  // meanwhile find the claim held and call again. The claim is named fourth, where an earlier build
  // that names four takes a socket of its own and closes anything else: a window restarted into such a
  // build (a downgrade in place) so lets this build's claim go, and this build's starts find that
  // window out of reach at once instead of calling a socket no one listens at.
  Handover handover{.descriptors = {}, .variable = kHandedClaimVariable, .value = {}};
  handover.value = fmt::format("{} {} -1 {}", held.folder.get(), held.lock.get(), held.claim.get());
  for (const UniqueFd* fd : {&held.folder, &held.lock, &held.claim})
    if (*fd) handover.descriptors.push_back(fd->get());
  return handover;
}

namespace {

// What became of one call on a running program's socket.
struct Call {
  // dropped: the program closed the call unanswered, before the bound.
  enum Outcome { taken, folder_removed, none_listens, dropped, no_answer, failed } outcome;
  std::string why;  // when not taken
};

Call call_once(const DesktopAddress& at, DesktopRequest request, std::chrono::steady_clock::time_point deadline) {
  // Non-blocking, so that the bound holds from the first step: a program that is stopped or busy
  // leaves callers queued, and once its queue is full a blocking connect would wait for it for ever.
  UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!peer) return {Call::failed, system_error_text(errno)};
  int error = 0;
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) error = errno;
  if (error == EINPROGRESS) {
    socklen_t length = sizeof error;
    if (!ready(peer.get(), POLLOUT, deadline)) return {Call::no_answer, "it gave no answer"};
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  }
  // A full queue waits for the program to take its callers.
  if (error == EAGAIN) return {Call::no_answer, "it gave no answer"};
  if (error == ENOENT || error == ECONNREFUSED) return {Call::none_listens, system_error_text(error)};
  if (error != 0) return {Call::failed, system_error_text(error)};
  // Only this user can make a socket in the own folder; the peer is checked all the same.
  if (!same_user(peer.get())) return {Call::failed, "another user's program answered at its socket"};
  // A caller dropped before the answer was not served: by a program that closes.
  if (!send_text(peer.get(), request_word(request))) return {Call::dropped, "it gave no answer"};
  const std::string answer = read_line(peer.get(), deadline);
  if (answer == kTaken) return {Call::taken, {}};
  if (answer == kFolderRemoved) return {Call::folder_removed, {}};
  if (std::chrono::steady_clock::now() < deadline) return {Call::dropped, "it gave no answer"};
  return {Call::no_answer, "it gave no answer"};
}

// One call at the socket `name` in each of the own folders `places` in turn, until one listens there.
Call call_where_it_listens(const std::vector<OwnFolder>& places, const std::string& name,
                           DesktopRequest request, std::chrono::steady_clock::time_point deadline) {
  Call call{Call::none_listens, system_error_text(ENOENT)};
  for (const auto& place : places) {
    call = call_once(address_in(place, name), request, deadline);
    if (call.outcome != Call::none_listens) break;
  }
  return call;
}

void pause_before_calling_again(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(50), deadline - std::chrono::steady_clock::now()));
}

}  // namespace

std::optional<DesktopAddress> desktop_address(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return std::nullopt;
  const auto own = open_own_folder();
  if (!own) return std::nullopt;
  return address_in(*own, socket_name(info));
}

Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request) {
  const auto not_asked = [](std::string_view reason) {
    return std::unexpected(
        Failure{fmt::format("Vantrel is already running and did not answer: {}.", reason)});
  };
  const auto removed = [&] {
    return std::unexpected(Failure{fmt::format("the data folder {} was removed.", data_folder.string())});
  };
  const auto out_of_reach = [] { return std::unexpected(Failure{std::string(kOutOfReach)}); };
  const bool told_once = request == DesktopRequest::signed_out || request == DesktopRequest::signed_in;
  const auto now = std::chrono::steady_clock::now();
  // Moved on while the program listens nowhere, so that one that comes up late still has the whole
  // bound to answer.
  auto deadline = now + kAnswerBound;
  const auto out_of_reach_deadline = now + kOutOfReachBound;
  const auto listening_bound = told_once ? kToldBound : kComingUpBound;
  const auto listening_deadline = now + listening_bound;
  const auto places = own_folders();

  if (const UniqueFd folder = open_folder_by_name(data_folder)) {
    struct stat info {};
    const bool known = ::fstat(folder.get(), &info) == 0;
    while (true) {
      const Holder holder = holder_of(folder.get(), places);
      if (holder == Holder::none) break;
      if (holder == Holder::out_of_reach) {
        // A program of this build lets its claim go a moment before the folder's lock, as it ends.
        if (std::chrono::steady_clock::now() >= out_of_reach_deadline) return out_of_reach();
        pause_before_calling_again(out_of_reach_deadline);
        continue;
      }
      if (!known) return not_asked(system_error_text(errno));
      const Call call = call_where_it_listens(places, socket_name(info), request, deadline);
      if (call.outcome == Call::taken) return true;
      if (call.outcome == Call::folder_removed) return removed();
      if (call.outcome == Call::failed) return not_asked(call.why);
      if (told_once && call.outcome == Call::dropped) return false;
      if (call.outcome == Call::none_listens) {
        // It holds the folder and listens nowhere: one restarted in place, between its exec and its new
        // program's first look, or one whose socket was taken away a moment ago.
        if (std::chrono::steady_clock::now() >= listening_deadline)
          return not_asked(fmt::format("it did not listen at its socket within {} seconds ({})",
                                       std::chrono::ceil<std::chrono::seconds>(listening_bound).count(),
                                       call.why));
        deadline = std::max(deadline, std::chrono::steady_clock::now() + kAnswerBound);
        pause_before_calling_again(listening_deadline);
        continue;
      }
      // One that ends refuses its callers until its end lets the folder go.
      if (std::chrono::steady_clock::now() >= deadline) return not_asked(call.why);
      pause_before_calling_again(deadline);
    }
  }
  // No program holds a folder at the path. A restart is asked of the program that was claimed there, wherever its
  // folder went, if one runs: a second window would start there otherwise, on nothing of that one's
  // session. A start instead runs on what the path leads to now.
  const std::string place = request == DesktopRequest::restart ? place_name(data_folder) : std::string();
  if (place.empty()) return false;
  while (true) {
    const Call call = call_where_it_listens(places, place, request, deadline);
    if (call.outcome == Call::taken) return true;
    if (call.outcome == Call::folder_removed) return removed();
    if (call.outcome == Call::failed) return not_asked(call.why);
    if (call.outcome == Call::none_listens) return false;
    if (std::chrono::steady_clock::now() >= deadline) return not_asked(call.why);
    pause_before_calling_again(deadline);
  }
}

}  // namespace vantrel::platform
