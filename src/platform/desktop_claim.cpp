#include "platform/desktop_claim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The data folder as a descriptor that only names it, for the socket's address.
UniqueFd open_folder_by_name(const std::filesystem::path& data_folder) {
  return UniqueFd(::open(data_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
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

}  // namespace

struct DesktopClaim::Impl {
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake;  // an eventfd: written once by the destructor
  OnRequest on_request;
  std::thread thread;
  std::string unreachable_because;

  // Listens beside the lock; on failure the claim stands without it.
  Result<void> listen(int folder) {
    const auto address = socket_address(folder);
    // A socket left by a program that ended without removing it; the lock says none listens on it.
    ::unlinkat(folder, kSocketName, 0);
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(folder, kSocketName, 0600, 0) != 0 || ::listen(listener.get(), 4) != 0)
      return fail(system_error_text(errno));
    wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!wake) return fail(system_error_text(errno));
    thread = std::thread([this] { serve(); });
    return {};
  }

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      const std::string line =
          read_line(peer.get(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
      std::optional<DesktopRequest> request;
      if (line == request_word(DesktopRequest::show)) request = DesktopRequest::show;
      if (line == request_word(DesktopRequest::restart)) request = DesktopRequest::restart;
      if (!request) continue;
      // Answered first: a restart may replace this process before another line could be written.
      (void)send_text(peer.get(), kTaken);
      on_request(*request);
    }
  }
};

DesktopClaim::DesktopClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopClaim::~DesktopClaim() {
  if (!impl_->thread.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
  impl_->thread.join();
}

const std::string& DesktopClaim::unreachable_because() const {
  return impl_->unreachable_because;
}

Result<std::unique_ptr<DesktopClaim>> DesktopClaim::take(const std::filesystem::path& data_folder,
                                                         OnRequest on_request) {
  if (auto made = create_private_folder(data_folder); !made) return std::unexpected(made.error());
  const UniqueFd folder = open_folder_by_name(data_folder);
  if (!folder) return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  const auto lock_path = data_folder / kLockName;
  impl->lock.reset(::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock) return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(errno)));
  struct flock exclusive = whole_file(F_WRLCK);
  if (::fcntl(impl->lock.get(), F_OFD_SETLK, &exclusive) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::unique_ptr<DesktopClaim>();
    return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(errno)));
  }
  // The folder is this program's from here on, whatever becomes of the socket: a claim given up
  // for want of one would let every later start run beside this one.
  if (auto listening = impl->listen(folder.get()); !listening)
    impl->unreachable_because =
        fmt::format("{}: {}", (data_folder / kSocketName).string(), listening.error().message);
  return std::unique_ptr<DesktopClaim>(new DesktopClaim(std::move(impl)));
}

Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request) {
  const UniqueFd folder = open_folder_by_name(data_folder);
  if (!folder) return false;
  UniqueFd lock(::openat(folder.get(), kLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock) return false;
  struct flock probe = whole_file(F_WRLCK);
  if (::fcntl(lock.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return false;

  const auto not_asked = [](std::string_view reason) {
    return std::unexpected(
        Failure{fmt::format("Vantrel is already running and did not answer: {}.", reason)});
  };
  const auto address = socket_address(folder.get());
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  UniqueFd peer;
  // Non-blocking, so that the bound holds from the first step: a program that is stopped or busy
  // leaves callers queued, and once its queue is full a blocking connect would wait for it for ever.
  while (true) {
    peer.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!peer) return not_asked(system_error_text(errno));
    int error = 0;
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      error = errno;
    if (error == EINPROGRESS) {
      socklen_t length = sizeof error;
      if (!ready(peer.get(), POLLOUT, deadline)) return not_asked("it gave no answer");
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error == 0) break;
    // A full queue waits for the program to take its callers; a missing or refusing socket for a
    // program that took the lock a moment ago and does not listen yet.
    if (error != EAGAIN && error != ENOENT && error != ECONNREFUSED)
      return not_asked(system_error_text(error));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return not_asked(error == EAGAIN ? "it gave no answer" : system_error_text(error));
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), deadline - now));
  }
  if (!send_text(peer.get(), request_word(request))) return not_asked(system_error_text(errno));
  if (read_line(peer.get(), deadline) != kTaken) return not_asked("it gave no answer");
  return true;
}

}  // namespace vantrel::platform
