#include "platform/desktop_claim/folder_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/desktop_claim/lock_table.hpp"
#include "platform/desktop_claim/marker.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vantrel::platform::claiming {

namespace {

// An open-file-description lock: it goes when every descriptor of the file's one opening is closed,
// at an exec among them (the descriptor is close-on-exec), and a test of it takes nothing.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

namespace {

// Where programs of earlier makes listened, in the folder itself.
constexpr char kEarlierSocketName[] = "desktop.socket";

}  // namespace

UniqueFd open_folder_by_name(const std::filesystem::path& data_folder) {
  return UniqueFd(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Result<bool> lock_folder(int folder, const std::filesystem::path& data_folder) {
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  }
  return true;
}

bool locked_by_another_user(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return false;
  return lock_table_lists(info) && !flock_holder_of_this_user(info, folder);
}

namespace {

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

// Whether the claim of the open data folder `folder` is held in the own folder `own`.
bool claim_held_in(int folder, const OwnFolder& own) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return false;
  const UniqueFd claim(::openat(own.fd->get(), claim_name(info).c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return claim && record_locked(claim.get());
}

}  // namespace

std::string held_by_sentence(const ProcessSeen& holder, bool reached) {
  const std::string who = fmt::format("process {} ({}{}) of this user holds its data folder", holder.pid,
                                      holder.name, holder.stopped ? ", stopped" : "");
  const bool vantrel = is_vantrel(holder);
  const std::string what_to_do =
      holder.stopped ? fmt::format(
                           "It is stopped: let it go on (kill -CONT {0}) or end it (kill {0}), then start "
                           "Vantrel again.",
                           holder.pid)
                     : fmt::format("{} (kill {}), then start Vantrel again.",
                                   vantrel ? "Close that window, or end it" : "End that process", holder.pid);
  if (vantrel && reached)
    return fmt::format("Vantrel is already running and did not answer: {}. {}", who, what_to_do);
  if (vantrel)
    return fmt::format(
        "Vantrel is already running, out of reach of this start: {}, a window of an earlier version or one "
        "started in another session or namespace. {}",
        who, what_to_do);
  return fmt::format("Vantrel cannot start: {}, and it is not a Vantrel this start can reach. {}", who,
                     what_to_do);
}

Holder holder_of_marker(int folder, const ClaimMarker& marker, bool locks_held_here) {
  const Holder reached{Holder::reachable, marker.socket, {}, marker.listens};
  const Judged judged = judge(marker);
  switch (judged.holder) {
    case MarkedHolder::gone:
    case MarkedHolder::this_one:
      return {};
    case MarkedHolder::alive: {
      // Reached in an own folder of this process's (one removed a moment ago is made again), or in the
      // one it named, where that is the user's alone; else out of this start's reach.
      Holder alive = reached;
      alive.process = judged.pid;
      const auto paths = own_folder_paths();
      if (std::find(paths.begin(), paths.end(), reached.listens) != paths.end()) return alive;
      for (const auto& place : own_folders(reached.listens))
        if (place.path == reached.listens) return alive;
      const auto seen = process_seen(judged.pid);
      return {Holder::out_of_reach, {}, seen ? held_by_sentence(*seen) : std::string(), {}};
    }
    case MarkedHolder::unseen:
      // A process of this machine in a process table this one cannot see into: judged by what only it
      // would hold, the folder's own lock or its lock file, never by a socket, which may be this
      // start's own. A start that holds them itself, or finds them free, finds it gone.
      if (locks_held_here) return {};
      if (folder_locked_by_this_user(folder)) return reached;
      if (const UniqueFd lock(
              ::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
          lock && record_locked(lock.get()))
        return reached;
      return {};
    case MarkedHolder::elsewhere:
      return {Holder::out_of_reach, {}, marked_holder_sentence(marker), {}};
  }
  return {};
}

Holder holder_marked(int folder, bool locks_held_here) {
  const auto marker = read_marker(folder);
  return marker ? holder_of_marker(folder, *marker, locks_held_here) : Holder{};
}

Holder holder_of(int folder, const std::vector<OwnFolder>& places) {
  struct stat info {};
  for (const auto& place : places)
    if (claim_held_in(folder, place) && ::fstat(folder, &info) == 0)
      return {Holder::reachable, socket_name(info), {}, {}};
  // Its own folder gone for a moment, a window of this build is found by its marker; through another
  // view of its folder it is only found so.
  if (Holder marked = holder_marked(folder); marked.kind != Holder::none) return marked;
  const UniqueFd lock(::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (lock && record_locked(lock.get())) {
    struct stat info {};
    const auto holder = ::fstat(lock.get(), &info) == 0 ? lock_holder_of_this_user(info, lock.get()) : std::nullopt;
    return {Holder::out_of_reach, {}, holder ? held_by_sentence(*holder) : std::string(), {}};
  }
  if (folder_locked_by_this_user(folder)) {
    struct stat info {};
    const auto holder = ::fstat(folder, &info) == 0 ? flock_holder_of_this_user(info, folder) : std::nullopt;
    return {Holder::out_of_reach, {}, holder ? held_by_sentence(*holder) : std::string(), {}};
  }
  return {};
}

namespace {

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

}  // namespace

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
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened)) return lock;
    error = ESTALE;
  }
  return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(error)));
}

Result<ClaimPlace> lock_in_own_folder(const std::string& name, bool runtime_only) {
  const Environment environment = process_environment();
  if (auto runtime = open_runtime_own_folder(environment)) {
    auto claim = lock_in(runtime->fd->get(), name.c_str(), runtime->path / name);
    if (claim) return ClaimPlace{std::move(*runtime), std::move(*claim)};
    if (runtime_only) return std::unexpected(claim.error());
  } else if (runtime_only) {
    return fail("no runtime folder of the user's alone");
  }
  auto cache = open_cache_own_folder(environment);
  if (!cache) return std::unexpected(cache.error());
  auto claim = lock_in(cache->fd->get(), name.c_str(), cache->path / name);
  if (!claim) return std::unexpected(claim.error());
  return ClaimPlace{std::move(*cache), std::move(*claim)};
}

void remove_earlier_socket(int folder) {
  struct stat found {};
  if (::fstatat(folder, kEarlierSocketName, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(found.st_mode))
    (void)::unlinkat(folder, kEarlierSocketName, 0);
}

namespace {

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

}  // namespace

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

bool holds_claim(int folder, int claim) {
  struct stat data {
  }, opened{}, named{};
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

}  // namespace vantrel::platform::claiming
