#include "platform/desktop_claim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

namespace {

constexpr char kLockName[] = "desktop.lock";
constexpr char kSocketName[] = "desktop.socket";
constexpr std::string_view kTaken = "ok\n";
// The whole exchange with a running program, connecting included: one that holds the folder listens
// within moments of taking it, and answers at once.
constexpr auto kAnswerBound = std::chrono::seconds(10);

std::string_view request_word(DesktopRequest request) {
  return request == DesktopRequest::show ? "show\n" : "restart\n";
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

// The socket's address through `folder`'s descriptor: "/proc/self/fd/{fd}/desktop.socket" always
// fits, where the folder's own path may pass the 108 bytes an address holds.
sockaddr_un socket_address(int folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  fmt::format_to_n(address.sun_path, sizeof address.sun_path - 1, "/proc/self/fd/{}/{}", folder, kSocketName);
  return address;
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

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a lock file must be: a plain file that this user owns and may write. Anything else in its
// place (a link to a file elsewhere, a folder, a read-only copy a backup put back) would leave every
// start unable to take the lock, or lead the lock elsewhere.
bool sound_lock_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWUSR) != 0;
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

// Whether a program holds the open folder `folder`: its lock file locked, as every make of the
// program holds it, or else the folder itself, as a program whose lock file was removed or replaced
// still does. The folder is only looked at: locked for a moment, shared, it is let go at once.
bool held_by_a_program(int folder) {
  UniqueFd lock(::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct flock probe = whole_file(F_WRLCK);
  if (lock && ::fcntl(lock.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  UniqueFd own(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return false;
  int locked;
  do locked = ::flock(own.get(), LOCK_SH | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  return locked != 0 && errno == EWOULDBLOCK;
}

// Takes the spoiled entry `found` off the lock file's name in `folder`, never following a link, so
// that a lock file can be made there: true once the name is free, false when another program holds a
// lock on the file there (one that could open it all the same).
Result<bool> clear_lock_name(int folder, const struct stat& found, const std::filesystem::path& lock_path) {
  const auto failed = [&](int error) {
    return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(error)));
  };
  if (S_ISDIR(found.st_mode)) {
    // An empty folder holds nothing of anyone's; one with files in it is left to its owner.
    if (::unlinkat(folder, kLockName, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno == ENOTEMPTY || errno == EEXIST)
      return fail(fmt::format("{} is a folder with files in it", lock_path.string()));
    return failed(errno);
  }
  if (S_ISREG(found.st_mode)) {
    UniqueFd file(::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file && record_locked(file.get())) return false;
  }
  if (::unlinkat(folder, kLockName, 0) != 0 && errno != ENOENT) return failed(errno);
  return true;
}

// The lock file of the open data folder `folder`, locked for this process; no descriptor when another
// program holds it. A spoiled lock file is replaced first. Call holding the folder's own lock, which
// keeps other starts out: two starts that each replaced the other's file would each hold a lock.
Result<UniqueFd> lock_in(int folder, const std::filesystem::path& lock_path) {
  int error = 0;
  // Each round starts over when what it found changed under it: a program of an older make, which
  // does not lock the folder for its life, may be making the file at the same moment.
  for (int round = 0; round < 8; ++round) {
    struct stat found {};
    if (::fstatat(folder, kLockName, &found, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!sound_lock_file(found)) {
        auto cleared = clear_lock_name(folder, found, lock_path);
        if (!cleared) return std::unexpected(cleared.error());
        if (!*cleared) return UniqueFd();
      }
    } else if (errno != ENOENT) {
      error = errno;
      break;
    }
    UniqueFd lock(
        ::openat(folder, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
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
    if (::fstatat(folder, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, opened))
      return lock;
    error = ESTALE;
  }
  return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(error)));
}

// Takes what holds the socket's name in the open folder `folder` off it, never following a link: a
// socket left by a program that ended without removing it (the lock says none listens on it), or
// anything else put there, an empty folder included. A folder with files in it is left to its owner,
// as at the lock file's name.
void clear_socket_name(int folder) {
  if (::unlinkat(folder, kSocketName, 0) != 0 && errno == EISDIR)
    (void)::unlinkat(folder, kSocketName, AT_REMOVEDIR);
}

// Whether the socket's name in the open folder `folder` is held by a folder with files in it, which
// the program holding the data folder leaves there (an empty one it takes off).
bool socket_name_kept_by_a_folder(int folder) {
  const UniqueFd named = open_folder_in(folder, kSocketName);
  return named && !folder_names(named.get()).empty();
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

// Why the open folder `folder`, with its lock file `lock`, cannot carry a claim from a program to the
// one that replaces it in place; nothing when it can: a folder whose own lock this process holds, or,
// where the file system keeps no such locks, whose lock file it holds. The descriptors are all it
// looks at, never the folder's name or rights, so both programs come to the same answer.
std::optional<std::string> handover_refused(int folder, int lock) {
  struct stat info {};
  if (folder <= STDERR_FILENO || ::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode))
    return "what was handed over is not a folder";
  if (const auto held = holds_folder_lock(folder)) {
    if (*held) return std::nullopt;
    return "another program holds it";
  }
  if (lock > STDERR_FILENO && holds_lock_file(folder, lock)) return std::nullopt;
  return "its lock file is no longer held";
}

bool listening_here(int fd) {
  int listening = 0, domain = 0;
  socklen_t length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) return false;
  length = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

// What a claim holds in one folder.
struct Held {
  UniqueFd folder;    // the folder claimed, wherever it goes, and locked
  UniqueFd lock;      // its lock file, locked, for programs of older makes
  UniqueFd listener;  // the socket beside it; none when it could not be made
  std::string unreachable_because;

  // Listens beside the lock.
  Result<void> listen() {
    const auto address = socket_address(folder.get());
    clear_socket_name(folder.get());
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(folder.get(), kSocketName, 0600, 0) != 0 || ::listen(listener.get(), 4) != 0) {
      const int error = errno;
      listener.reset();
      return fail(system_error_text(error));
    }
    return {};
  }
};

// Claims the data folder that `data_folder` leads to now (made owner-only if it is missing); nothing
// when another program holds it.
Result<std::optional<Held>> claim(const std::filesystem::path& data_folder) {
  if (auto made = create_private_folder(data_folder); !made) return std::unexpected(made.error());
  Held held;
  held.folder = open_folder_by_name(data_folder);
  if (!held.folder) return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  auto folder_locked = lock_folder(held.folder.get(), data_folder);
  if (!folder_locked) return std::unexpected(folder_locked.error());
  if (!*folder_locked) return std::nullopt;
  auto lock = lock_in(held.folder.get(), data_folder / kLockName);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::nullopt;
  held.lock = std::move(*lock);
  // The folder is this program's from here on, whatever becomes of the socket: a claim given up
  // for want of one would let every later start run beside this one.
  if (auto listening = held.listen(); !listening)
    held.unreachable_because =
        fmt::format("{}: {}", (data_folder / kSocketName).string(), listening.error().message);
  return std::optional<Held>(std::move(held));
}

}  // namespace

struct DesktopClaim::Impl {
  OnRequest on_request;
  Held held;
  std::filesystem::path folder;  // how held.folder's files are reached
  UniqueFd wake;                 // an eventfd: written when the claim stops answering, and by the destructor
  std::thread thread;
  struct stat socket_file {};  // what the socket's name led to when the serving thread last made it
  std::mutex answering;        // guards closing: a request is answered and handed on whole, or not at all
  bool closing = false;

  void answer_caller() {
    UniqueFd peer(::accept4(held.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) return;
    const std::string line =
        read_line(peer.get(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
    std::optional<DesktopRequest> request;
    if (line == request_word(DesktopRequest::show)) request = DesktopRequest::show;
    if (line == request_word(DesktopRequest::restart)) request = DesktopRequest::restart;
    if (!request) return;
    // A program that began to close would take the request and show nothing: the caller is dropped
    // instead, and looks for the folder to come free.
    std::lock_guard lock(answering);
    if (closing) return;
    // Answered first: a restart may replace this process before another line could be written.
    (void)send_text(peer.get(), kTaken);
    on_request(*request);
  }

  // The socket's name is watched in the folder held, wherever the folder is, so that a socket removed,
  // moved away or replaced is made again within moments: starts find the window there again, instead
  // of a held folder with nothing to ask. Where no watch can be made, the name is looked at now and then.
  UniqueFd watch_socket_name() const {
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const std::string held_folder = fmt::format("/proc/self/fd/{}", held.folder.get());
    if (watch && ::inotify_add_watch(watch.get(), held_folder.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0)
      watch.reset();
    return watch;
  }

  // What the events waiting on `watch` tell: whether one touched the socket's name, and whether another
  // entry left the folder. A lost event may have done either.
  struct Touched {
    bool socket_name = false;
    bool other_removed = false;
  };
  static Touched read_events(int watch) {
    alignas(inotify_event) char buffer[4096];
    Touched touched;
    ssize_t got;
    while ((got = ::read(watch, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          touched = {.socket_name = true, .other_removed = true};
        } else if (event->len > 0 && std::string_view(event->name) == kSocketName) {
          touched.socket_name = true;
        } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
          touched.other_removed = true;
        }
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return touched;
  }

  void note_socket_file() {
    socket_file = {};
    if (held.listener) (void)::fstatat(held.folder.get(), kSocketName, &socket_file, AT_SYMLINK_NOFOLLOW);
  }

  // Whether the lock file this program holds is still in the folder under its name.
  bool lock_file_in_place() const {
    struct stat locked {
    }, named{};
    return held.lock && ::fstat(held.lock.get(), &locked) == 0 &&
           ::fstatat(held.folder.get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, locked);
  }

  // Makes the socket again when its name no longer leads to it. What holds the name in its place is
  // taken off as at the start; what cannot be (a folder with files) leaves the window unreachable
  // until it goes. Nothing is made in a folder that was removed, nor in one being emptied, which the
  // lock file gone with the socket tells (`rm -r` takes everything it finds): a socket made there
  // would keep the removal from ending.
  void keep_socket_name() {
    struct stat own {};
    if (::fstat(held.folder.get(), &own) != 0 || own.st_nlink == 0) return;
    struct stat named {};
    const bool looked = ::fstatat(held.folder.get(), kSocketName, &named, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder this program may no longer look into (its rights taken away) shows nothing of the name:
    // the socket is kept until it can look again, as no start could reach another meanwhile.
    if (held.listener && !looked && errno == EACCES) return;
    if (held.listener && looked && S_ISSOCK(named.st_mode) && same_file(named, socket_file)) return;
    if (!lock_file_in_place()) return;
    (void)held.listen();
    note_socket_file();
  }

  void serve() {
    using Clock = std::chrono::steady_clock;
    // The name is looked at once the folder has been quiet for a while since it was touched: no entry
    // removed meanwhile, as entries go one after another while the whole folder is removed. Without a
    // watch, now and then.
    constexpr auto kSettle = std::chrono::milliseconds(500);
    constexpr auto kLookAgain = std::chrono::seconds(2);
    const UniqueFd watch = watch_socket_name();
    std::optional<Clock::time_point> look_at;
    if (!watch) look_at = Clock::now() + kLookAgain;
    note_socket_file();
    while (true) {
      int timeout = -1;
      if (look_at)
        timeout = int(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(*look_at - Clock::now()).count() + 1));
      // Without a socket or a watch, poll passes over the negative descriptor.
      pollfd fds[3] = {{wake.get(), POLLIN, 0}, {held.listener.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
      if (::poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) {
        // Callers still queued are dropped and later ones refused: they look at the folder again.
        held.listener.reset();
        return;
      }
      if (fds[1].revents != 0) answer_caller();
      if (fds[2].revents != 0) {
        const Touched touched = read_events(watch.get());
        if (touched.socket_name || (look_at && touched.other_removed)) look_at = Clock::now() + kSettle;
      }
      if (look_at && Clock::now() >= *look_at) {
        keep_socket_name();
        look_at.reset();
        if (!watch) look_at = Clock::now() + kLookAgain;
      }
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
                                                         OnRequest on_request, OnFolderRemoved on_removed) {
  auto claimed = claim(data_folder);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return std::unique_ptr<DesktopClaim>();
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  impl->held = std::move(**claimed);
  return start_answering(std::move(impl), data_folder, std::move(on_removed));
}

std::unique_ptr<DesktopClaim> DesktopClaim::take_handed_over(std::string_view named,
                                                             const std::filesystem::path& data_folder,
                                                             OnRequest on_request,
                                                             OnFolderRemoved on_removed) {
  int folder = -1, lock = -1, listener = -1;
  (void)std::sscanf(std::string(named).c_str(), "%d %d %d", &folder, &lock, &listener);
  // Whatever they turn out to be, none of them is for the children this program starts.
  for (int fd : {folder, lock, listener})
    if (fd > STDERR_FILENO) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The folder handed over is trusted whatever its rights or its name now: only its descriptors are
  // tested. One refused is let go whole, so that nothing of it stays held, and unserved, beside the
  // claim this program then takes as any start does.
  if (handover_refused(folder, lock)) {
    for (int fd : {folder, lock, listener})
      if (fd > STDERR_FILENO) ::close(fd);
    return nullptr;
  }
  const bool lock_file_held = lock > STDERR_FILENO && holds_lock_file(folder, lock);

  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  Held& held = impl->held;
  held.folder.reset(folder);
  // What the old program handed over and no longer serves (a lock file removed meanwhile) is let go.
  if (lock_file_held) {
    held.lock.reset(lock);
  } else {
    if (lock > STDERR_FILENO) ::close(lock);
    // A lock file is made again as a claim makes it. The folder stays claimed without one: programs of
    // this make look at the folder's own lock.
    if (auto relocked = lock_in(folder, data_folder / kLockName); relocked) held.lock = std::move(*relocked);
  }
  if (listener > STDERR_FILENO && listening_here(listener)) {
    held.listener.reset(listener);
  } else {
    if (listener > STDERR_FILENO) ::close(listener);
    if (auto listening = held.listen(); !listening)
      held.unreachable_because =
          fmt::format("{}: {}", (data_folder / kSocketName).string(), listening.error().message);
  }
  auto served = start_answering(std::move(impl), data_folder, std::move(on_removed));
  return served ? std::move(*served) : nullptr;
}

std::optional<std::string> DesktopClaim::why_not_handed_over() const {
  if (auto removed = claimed_folder_removed(impl_->folder)) return removed;
  if (auto refused = handover_refused(impl_->held.folder.get(), impl_->held.lock.get()))
    return fmt::format("the data folder {} cannot be handed to the new program: {}",
                       known_path(impl_->folder).string(), *refused);
  return std::nullopt;
}

Handover DesktopClaim::handover() const {
  const Held& held = impl_->held;
  Handover handover{.descriptors = {}, .variable = kHandedClaimVariable, .value = {}};
  handover.value = fmt::format("{} {} {}", held.folder.get(), held.lock.get(), held.listener.get());
  for (const UniqueFd* fd : {&held.folder, &held.lock, &held.listener})
    if (*fd) handover.descriptors.push_back(fd->get());
  return handover;
}

namespace {

// What became of one call on the running program's socket.
struct Call {
  enum Outcome { taken, not_taken, failed } outcome;
  std::string why;  // when not taken
};

Call call_once(const sockaddr_un& address, DesktopRequest request,
               std::chrono::steady_clock::time_point deadline) {
  // Non-blocking, so that the bound holds from the first step: a program that is stopped or busy
  // leaves callers queued, and once its queue is full a blocking connect would wait for it for ever.
  UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!peer) return {Call::failed, system_error_text(errno)};
  int error = 0;
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) error = errno;
  if (error == EINPROGRESS) {
    socklen_t length = sizeof error;
    if (!ready(peer.get(), POLLOUT, deadline)) return {Call::not_taken, "it gave no answer"};
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  }
  // A full queue waits for the program to take its callers; a missing or refusing socket is that of
  // a program that took the lock a moment ago and does not listen yet, makes its socket again, or closes.
  if (error == EAGAIN) return {Call::not_taken, "it gave no answer"};
  if (error == ENOENT || error == ECONNREFUSED) return {Call::not_taken, system_error_text(error)};
  if (error != 0) return {Call::failed, system_error_text(error)};
  // A caller dropped before the answer was not served: by a program that closes, or that made its
  // socket again.
  if (!send_text(peer.get(), request_word(request)) || read_line(peer.get(), deadline) != kTaken)
    return {Call::not_taken, "it gave no answer"};
  return {Call::taken, {}};
}

}  // namespace

Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request) {
  const UniqueFd folder = open_folder_by_name(data_folder);
  if (!folder || !held_by_a_program(folder.get())) return false;

  const auto not_asked = [](std::string_view reason) {
    return std::unexpected(
        Failure{fmt::format("Vantrel is already running and did not answer: {}.", reason)});
  };
  const auto address = socket_address(folder.get());
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  while (true) {
    const Call call = call_once(address, request, deadline);
    if (call.outcome == Call::taken) return true;
    if (call.outcome == Call::failed) return not_asked(call.why);
    // A program that ends refuses its callers until its end lets the folder go.
    if (!held_by_a_program(folder.get())) return false;
    // No program can listen where a folder with files keeps the name: waiting would change nothing.
    if (socket_name_kept_by_a_folder(folder.get()))
      return not_asked(fmt::format("{} is a folder with files in it", (data_folder / kSocketName).string()));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return not_asked(call.why);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), deadline - now));
  }
}

}  // namespace vantrel::platform
