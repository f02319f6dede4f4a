#include "platform/desktop_claim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

namespace {

constexpr std::string_view kLockName = "desktop.lock";
constexpr std::string_view kSocketName = "desktop.socket";
constexpr std::string_view kTaken = "ok\n";
// A desktop program that holds the folder is bound within moments of taking it, and answers at once.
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

Result<sockaddr_un> socket_address(const std::filesystem::path& data_folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (data_folder / kSocketName).string();
  if (path.size() >= sizeof(address.sun_path))
    return fail(fmt::format("the data folder's path is too long for a socket: {}", path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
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
  const uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<DesktopClaim>> DesktopClaim::take(const std::filesystem::path& data_folder,
                                                         OnRequest on_request) {
  if (auto made = create_private_folder(data_folder); !made) return std::unexpected(made.error());
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  const auto lock_path = data_folder / kLockName;
  impl->lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock) return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(errno)));
  struct flock exclusive = whole_file(F_WRLCK);
  if (::fcntl(impl->lock.get(), F_OFD_SETLK, &exclusive) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::unique_ptr<DesktopClaim>();
    return fail(fmt::format("{}: {}", lock_path.string(), system_error_text(errno)));
  }

  auto address = socket_address(data_folder);
  if (!address) return std::unexpected(address.error());
  // A socket left by a program that ended without removing it; the lock says none listens on it.
  ::unlink(address->sun_path);
  impl->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener ||
      ::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(address->sun_path, 0600) != 0 || ::listen(impl->listener.get(), 4) != 0)
    return fail(fmt::format("{}: {}", address->sun_path, system_error_text(errno)));
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) return fail(system_error_text(errno));
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  return std::unique_ptr<DesktopClaim>(new DesktopClaim(std::move(impl)));
}

Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request) {
  UniqueFd lock(::open((data_folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock) return false;
  struct flock probe = whole_file(F_WRLCK);
  if (::fcntl(lock.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return false;

  const auto not_asked = [](std::string_view reason) {
    return std::unexpected(
        Failure{fmt::format("Vantrel is already running and did not answer: {}.", reason)});
  };
  auto address = socket_address(data_folder);
  if (!address) return not_asked(address.error().message);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  UniqueFd peer;
  // The program may have taken the lock a moment before it listens.
  while (true) {
    peer.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) return not_asked(system_error_text(errno));
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) break;
    const int error = errno;
    if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() > deadline)
      return not_asked(system_error_text(error));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!send_text(peer.get(), request_word(request))) return not_asked(system_error_text(errno));
  if (read_line(peer.get(), deadline) != kTaken) return not_asked("it gave no answer");
  return true;
}

}  // namespace vantrel::platform
