#include "support/x_relay.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

namespace vantrel::testing {

namespace {

using platform::UniqueFd;

// The X server's socket of display `number`: the abstract one Linux servers listen on, as the
// library tries it first.
sockaddr_un display_address(int number, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

UniqueFd connect_to_display(int number) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t length = 0;
  const sockaddr_un address = display_address(number, length);
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
  // The file-system socket of the same display.
  sockaddr_un path{};
  path.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  std::memcpy(path.sun_path, name.c_str(), name.size() + 1);
  fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&path), sizeof path) == 0) return fd;
  return {};
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

struct XRelay::State {
  struct Connection {
    UniqueFd program;
    UniqueFd server;
    pid_t pid = 0;
    bool held = false;
    bool asked = false;  // the program sent something since it was held
    std::string kept;
  };

  std::string display;
  int upstream = -1;
  UniqueFd listener;
  UniqueFd wake;
  mutable std::mutex mutex;  // guards connections (but their descriptors) and release
  std::list<Connection> connections;
  bool release = false;
  bool ending = false;
  std::thread thread;

  // Hands a held connection what was kept once it may have it.
  void release_if_asked(Connection& c) {
    if (!c.held || !release || !c.asked) return;
    c.held = false;
    (void)write_all(c.program.get(), c.kept.data(), c.kept.size());
    c.kept.clear();
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<Connection*> of;
    for (;;) {
      fds.assign({{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}});
      of.assign(2, nullptr);
      {
        std::lock_guard lock(mutex);
        for (auto& c : connections) {
          release_if_asked(c);
          fds.push_back({c.program.get(), POLLIN, 0});
          fds.push_back({c.server.get(), POLLIN, 0});
          of.push_back(&c);
          of.push_back(&c);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) {
        uint64_t value = 0;
        (void)!::read(wake.get(), &value, sizeof value);
        std::lock_guard lock(mutex);
        if (ending) return;
      }
      if (fds[0].revents != 0) accept_one();
      std::lock_guard lock(mutex);
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Connection& c = *of[i];
        if (!c.program) continue;
        char buffer[65536];
        const bool from_program = fds[i].fd == c.program.get();
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        bool open = n > 0;
        if (open && from_program) {
          open = write_all(c.server.get(), buffer, size_t(n));
          if (c.held) c.asked = true;
          release_if_asked(c);
        } else if (open && c.held) {
          c.kept.append(buffer, size_t(n));
        } else if (open) {
          open = write_all(c.program.get(), buffer, size_t(n));
        }
        if (!open) {
          c.program.reset();
          c.server.reset();
        }
      }
      connections.remove_if([](const Connection& c) { return !c.program; });
    }
  }

  void accept_one() {
    UniqueFd program(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!program) return;
    UniqueFd server = connect_to_display(upstream);
    if (!server) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    (void)::getsockopt(program.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size);
    std::lock_guard lock(mutex);
    connections.push_back({std::move(program), std::move(server), peer.pid, false, false, {}});
  }

  void poke() const {
    const uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }
};

XRelay::XRelay() : state_(std::make_unique<State>()) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] != ':') return;
  state_->upstream = std::atoi(display + 1);
  for (int number = 200; number < 400 && !state_->listener; ++number) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t length = 0;
    const sockaddr_un address = display_address(number, length);
    if (!fd || ::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 16) != 0)
      continue;
    state_->listener = std::move(fd);
    state_->display = ":" + std::to_string(number);
  }
  state_->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!state_->listener || !state_->wake) {
    state_->display.clear();
    return;
  }
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

XRelay::~XRelay() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->poke();
  state_->thread.join();
}

const std::string& XRelay::display() const {
  return state_->display;
}

void XRelay::hold(pid_t pid) {
  std::lock_guard lock(state_->mutex);
  for (auto& c : state_->connections) {
    if (c.pid != pid) continue;
    c.held = true;
    c.asked = false;
  }
}

size_t XRelay::kept(pid_t pid) const {
  std::lock_guard lock(state_->mutex);
  size_t bytes = 0;
  for (const auto& c : state_->connections)
    if (c.pid == pid) bytes += c.kept.size();
  return bytes;
}

void XRelay::release_when_asked() {
  {
    std::lock_guard lock(state_->mutex);
    state_->release = true;
  }
  state_->poke();
}

}  // namespace vantrel::testing
