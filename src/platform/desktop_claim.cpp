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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.hpp"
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

// How every name this program listens at begins: the program's, then this user's. The names are in
// the system's table of local sockets, which every user of the machine shares, so the user's id keeps
// two users' programs apart, and a caller of another user is never answered (same_user).
std::string name_start() {
  return fmt::format("vantrel/desktop/{}/", ::geteuid());
}
constexpr std::string_view kFolderNames = "folder/";
constexpr std::string_view kPlaceNames = "in/";

// The abstract address named `name`: it is no file, and it goes with the last socket bound to it.
DesktopAddress abstract_address(std::string_view name) {
  DesktopAddress at;
  at.address.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), sizeof at.address.sun_path - 1);
  std::memcpy(at.address.sun_path + 1, name.data(), length);
  at.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
  return at;
}

std::string_view name_of(const DesktopAddress& at) {
  return {at.address.sun_path + 1, at.length - offsetof(sockaddr_un, sun_path) - 1};
}

// Where the program claimed at the path `data_folder` listens as well: a name made from the folder
// the path leads into (its identity) and the data folder's name there, so that it is found while no
// folder is at the path. Nothing when the folder above cannot be looked at.
std::optional<DesktopAddress> place_address(const std::filesystem::path& data_folder) {
  std::error_code no_cwd;
  std::filesystem::path path = std::filesystem::absolute(data_folder, no_cwd).lexically_normal();
  if (no_cwd) return std::nullopt;
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  struct stat above {};
  if (name.empty() || ::stat(path.parent_path().c_str(), &above) != 0) return std::nullopt;
  std::string place = fmt::format("{}{}{}:{}/", name_start(), kPlaceNames, above.st_dev, above.st_ino);
  // A name too long for an address is told apart by a digest of it.
  if (place.size() + name.size() < sizeof(sockaddr_un{}.sun_path))
    place += name;
  else
    place += fmt::format("{:016x}", std::hash<std::string>{}(name));
  return abstract_address(place);
}

// Whether the process at the other end of the connected socket `fd` runs as this user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// The name the socket `fd` listens at, when it is a local socket listening at an abstract address.
std::optional<std::string> listening_name(int fd) {
  int listening = 0, domain = 0;
  socklen_t length = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) return std::nullopt;
  length = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return std::nullopt;
  sockaddr_un bound{};
  length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path) + 1 || bound.sun_path[0] != '\0')
    return std::nullopt;
  return std::string(bound.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1);
}

// A socket listening at `at`.
Result<UniqueFd> listen_at(const DesktopAddress& at) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
      ::listen(listener.get(), 4) != 0)
    return fail(system_error_text(errno));
  return listener;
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

// What a claim holds in one folder.
struct Held {
  UniqueFd folder;          // the folder claimed, wherever it goes, and locked
  UniqueFd lock;            // its lock file, locked, for programs of older makes; none once removed
  UniqueFd listener;        // at the folder's address; none when it could not listen
  UniqueFd place_listener;  // at the address of the path it was claimed at; none where another has it
  std::string unreachable_because;

  // Listens where it does not yet: at the folder's address, and at that of the path `data_folder`,
  // which the program claimed there before, whose folder has gone from the path, may still hold.
  void listen(const std::filesystem::path& data_folder) {
    if (!listener) {
      const auto address = desktop_address(folder.get());
      auto listening = address ? listen_at(*address) : fail(system_error_text(errno));
      if (listening)
        listener = std::move(*listening);
      else
        unreachable_because = fmt::format("its socket could not listen: {}", listening.error().message);
    }
    if (!place_listener)
      if (const auto place = place_address(data_folder))
        if (auto listening = listen_at(*place)) place_listener = std::move(*listening);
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
  remove_earlier_socket(held.folder.get());
  // The folder is this program's from here on, whatever becomes of the sockets: a claim given up
  // for want of one would let every later start run beside this one.
  held.listen(data_folder);
  return std::optional<Held>(std::move(held));
}

}  // namespace

struct DesktopClaim::Impl {
  OnRequest on_request;
  Held held;
  std::filesystem::path folder;  // how held.folder's files are reached
  UniqueFd wake;                 // an eventfd: written when the claim stops answering, and by the destructor
  std::thread thread;
  std::mutex answering;  // guards closing: a request is answered and handed on whole, or not at all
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
      // Without one of the sockets, poll passes over its negative descriptor.
      pollfd fds[3] = {{wake.get(), POLLIN, 0},
                       {held.listener.get(), POLLIN, 0},
                       {held.place_listener.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) {
        // Callers still queued are dropped and later ones refused: they look at the folder again.
        held.listener.reset();
        held.place_listener.reset();
        return;
      }
      if (fds[1].revents != 0) answer_caller(held.listener.get());
      if (fds[2].revents != 0) answer_caller(held.place_listener.get());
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
  // A program of an earlier make names three: it had no place listener.
  int folder = -1, lock = -1, listener = -1, place = -1;
  (void)std::sscanf(std::string(named).c_str(), "%d %d %d %d", &folder, &lock, &listener, &place);
  const int handed[] = {folder, lock, listener, place};
  // Whatever they turn out to be, none of them is for the children this program starts.
  for (int fd : handed)
    if (fd > STDERR_FILENO) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The folder handed over is trusted whatever its rights or its name now: only its descriptors are
  // tested. One refused is let go whole, so that nothing of it stays held, and unserved, beside the
  // claim this program then takes as any start does.
  if (handover_refused(folder, lock)) {
    for (int fd : handed)
      if (fd > STDERR_FILENO) ::close(fd);
    return nullptr;
  }
  const bool lock_file_held = lock > STDERR_FILENO && holds_lock_file(folder, lock);

  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  Held& held = impl->held;
  held.folder.reset(folder);
  // What the old program handed over and no longer serves (a lock file removed meanwhile) is let go,
  // and not made again: the folder's own lock is the claim.
  if (lock_file_held) {
    held.lock.reset(lock);
  } else if (lock > STDERR_FILENO) {
    ::close(lock);
  }
  // The sockets are kept where they listen at this program's names; any other (an earlier make's, in
  // the folder) is closed, and listened for anew.
  const auto address = desktop_address(folder);
  const auto keep = [](int fd, UniqueFd& into, const auto& is_ours) {
    if (fd <= STDERR_FILENO) return;
    if (const auto name = listening_name(fd); name && is_ours(*name))
      into.reset(fd);
    else
      ::close(fd);
  };
  keep(listener, held.listener, [&](std::string_view name) { return address && name == name_of(*address); });
  keep(place, held.place_listener, [](std::string_view name) {
    return name.starts_with(name_start() + std::string(kPlaceNames));
  });
  remove_earlier_socket(folder);
  held.listen(data_folder);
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
  handover.value = fmt::format("{} {} {} {}", held.folder.get(), held.lock.get(), held.listener.get(),
                               held.place_listener.get());
  for (const UniqueFd* fd : {&held.folder, &held.lock, &held.listener, &held.place_listener})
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
  // Any user may take a name: only this user's program is asked anything.
  if (!same_user(peer.get())) return {Call::failed, "another user's program holds its socket's name"};
  // A caller dropped before the answer was not served: by a program that closes.
  if (!send_text(peer.get(), request_word(request))) return {Call::dropped, "it gave no answer"};
  const std::string answer = read_line(peer.get(), deadline);
  if (answer == kTaken) return {Call::taken, {}};
  if (answer == kFolderRemoved) return {Call::folder_removed, {}};
  if (std::chrono::steady_clock::now() < deadline) return {Call::dropped, "it gave no answer"};
  return {Call::no_answer, "it gave no answer"};
}

void pause_before_calling_again(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(50), deadline - std::chrono::steady_clock::now()));
}

}  // namespace

std::optional<DesktopAddress> desktop_address(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return std::nullopt;
  return abstract_address(fmt::format("{}{}{}:{}", name_start(), kFolderNames, info.st_dev, info.st_ino));
}

Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request) {
  const auto not_asked = [](std::string_view reason) {
    return std::unexpected(
        Failure{fmt::format("Vantrel is already running and did not answer: {}.", reason)});
  };
  const auto removed = [&] {
    return std::unexpected(Failure{fmt::format("the data folder {} was removed.", data_folder.string())});
  };
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;

  if (const UniqueFd folder = open_folder_by_name(data_folder); folder && held_by_a_program(folder.get())) {
    const auto address = desktop_address(folder.get());
    if (!address) return not_asked(system_error_text(errno));
    while (true) {
      const Call call = call_once(*address, request, deadline);
      if (call.outcome == Call::taken) return true;
      if (call.outcome == Call::folder_removed) return removed();
      if (call.outcome == Call::failed) return not_asked(call.why);
      if ((request == DesktopRequest::signed_out || request == DesktopRequest::signed_in) &&
          call.outcome != Call::no_answer)
        return false;
      // One that took the lock a moment ago does not listen yet; one that ends refuses its callers
      // until its end lets the folder go.
      if (!held_by_a_program(folder.get())) return false;
      if (std::chrono::steady_clock::now() >= deadline) return not_asked(call.why);
      pause_before_calling_again(deadline);
    }
  }
  // No program holds a folder at the path. A restart is asked of the program that was claimed there,
  // wherever its folder went, if one runs: a second window would start there otherwise, on nothing of
  // that one's session. A start instead runs on what the path leads to now.
  const auto place = request == DesktopRequest::restart ? place_address(data_folder) : std::nullopt;
  if (!place) return false;
  while (true) {
    const Call call = call_once(*place, request, deadline);
    if (call.outcome == Call::taken) return true;
    if (call.outcome == Call::folder_removed) return removed();
    if (call.outcome == Call::failed) return not_asked(call.why);
    if (call.outcome == Call::none_listens) return false;
    if (std::chrono::steady_clock::now() >= deadline) return not_asked(call.why);
    pause_before_calling_again(deadline);
  }
}

}  // namespace vantrel::platform
