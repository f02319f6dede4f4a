#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vantrel::net {

namespace {

using Clock = std::chrono::steady_clock;

// A hand-back is a short GET from a browser: its head fits easily, and no flow here takes a body of any
// size. Anything larger is refused before more of it is kept.
constexpr std::size_t kMaxHead = 8 * 1024;
constexpr std::size_t kMaxBody = 8 * 1024;
// Connections are served side by side by one poll loop, so a connection that sends nothing delays no
// other. Beyond this many open at once, the oldest is dropped to make room for the newest.
constexpr std::size_t kMaxConnections = 256;
// The longest a connection may take to deliver its request; then it is closed unanswered.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// After the answer, what the peer still sends is read and dropped for a moment, so that closing with
// unread bytes does not reset the connection before the peer has read the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kMaxDrain = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close_now();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close_now(); }
  int get() const { return fd_; }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

std::string answer_bytes(const LoopbackReply& reply, bool head_only) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      reply.status, reason_phrase(reply.status), reply.content_type, reply.body.size());
  if (!head_only) out += reply.body;
  return out;
}

LoopbackReply refusal(int status) {
  return LoopbackReply{status, "text/plain", std::string(reason_phrase(status))};
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What a request head says: the request, the body length it announces, or the status that refuses it.
struct Head {
  LoopbackRequest request;
  std::size_t body_length = 0;
  int refusal = 0;
};

Head read_head(std::string_view text, std::uint16_t port) {
  Head head;
  const auto line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    head.refusal = 400;
    return head;
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || !target.starts_with('/') || (version != "HTTP/1.1" && version != "HTTP/1.0") ||
      std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    head.refusal = 400;
    return head;
  }
  LoopbackRequest& request = head.request;
  request.method = std::string(method);
  request.target = std::string(target);
  const auto mark = target.find('?');
  request.path = std::string(target.substr(0, mark));
  if (mark != std::string_view::npos) request.query = std::string(target.substr(mark + 1));

  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = field.find(':');
    // A folded line or a name with white space in it is refused rather than guessed at.
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
      head.refusal = 400;
      return head;
    }
    const std::string_view value = trim_blanks(field.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(),
                    [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
      head.refusal = 400;
      return head;
    }
    request.headers.add(std::string(field.substr(0, colon)), std::string(value));
  }

  // Only the browser on this machine, addressing this listener by the names it was given, is answered:
  // a page elsewhere that rebinds its own name to 127.0.0.1 sends its own name as the Host.
  const auto hosts = request.headers.find_all("Host");
  if (hosts.size() > 1) {
    head.refusal = 400;
    return head;
  }
  if (hosts.empty() || !(text::iequals(hosts.front(), fmt::format("127.0.0.1:{}", port)) ||
                         text::iequals(hosts.front(), fmt::format("localhost:{}", port)))) {
    head.refusal = 403;
    return head;
  }
  // Bodies are taken only with a plain length and are never decoded.
  if (request.headers.contains("Transfer-Encoding")) {
    head.refusal = 400;
    return head;
  }
  const auto lengths = request.headers.find_all("Content-Length");
  for (std::string_view value : lengths) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec == std::errc::result_out_of_range) {
      head.refusal = ec == std::errc::result_out_of_range ? 413 : 400;
      return head;
    }
    if (ec != std::errc() || end != value.data() + value.size() || (value != lengths.front())) {
      head.refusal = 400;
      return head;
    }
    head.body_length = n;
  }
  if (head.body_length > kMaxBody) head.refusal = 413;
  return head;
}

struct Connection {
  enum class Stage { reading, writing, draining };
  Fd fd;
  Stage stage = Stage::reading;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  std::size_t drained = 0;
};

}  // namespace

struct LoopbackServer::Impl {
  Handler handler;
  Fd listener;
  Fd wake;  // an eventfd: written once by stop()
  std::uint16_t port = 0;
  std::thread thread;
  std::list<Connection> connections;

  void run();
  void accept_all();
  // Reads what has arrived; answers once the request is whole or refused. False when the peer is gone.
  bool on_readable(Connection& c);
  bool on_writable(Connection& c);
  void answer(Connection& c, const LoopbackReply& reply, bool head_only);
};

void LoopbackServer::Impl::answer(Connection& c, const LoopbackReply& reply, bool head_only) {
  c.out = answer_bytes(reply, head_only);
  c.in.clear();
  c.in.shrink_to_fit();
  c.stage = Connection::Stage::writing;
}

bool LoopbackServer::Impl::on_readable(Connection& c) {
  if (c.stage == Connection::Stage::writing) return true;  // a failed peer shows on the next send
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) {
      // The peer closed: a request cut short is not answered; while draining, the work is done.
      return false;
    }
    if (c.stage == Connection::Stage::draining) {
      c.drained += static_cast<std::size_t>(n);
      if (c.drained > kMaxDrain) return false;
      continue;
    }
    c.in.append(buffer, static_cast<std::size_t>(n));
    const auto head_end = c.in.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      if (c.in.size() > kMaxHead) {
        answer(c, refusal(413), false);
        return true;
      }
      continue;
    }
    if (head_end + 4 > kMaxHead) {
      answer(c, refusal(413), false);
      return true;
    }
    Head head = read_head(std::string_view(c.in).substr(0, head_end), port);
    if (head.refusal != 0) {
      answer(c, refusal(head.refusal), false);
      return true;
    }
    const std::size_t have = c.in.size() - (head_end + 4);
    if (have < head.body_length) continue;
    head.request.body = c.in.substr(head_end + 4, head.body_length);
    answer(c, handler(head.request), head.request.method == "HEAD");
    return true;
  }
}

bool LoopbackServer::Impl::on_writable(Connection& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.sent += static_cast<std::size_t>(n);
  }
  ::shutdown(c.fd.get(), SHUT_WR);
  c.stage = Connection::Stage::draining;
  c.deadline = std::min(c.deadline, Clock::now() + kDrainTime);
  c.out.clear();
  return true;
}

void LoopbackServer::Impl::accept_all() {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN, or out of descriptors: the rest wait in the backlog
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connections.size() >= kMaxConnections) connections.pop_front();
    Connection& c = connections.emplace_back();
    c.fd = Fd(fd);
    c.deadline = Clock::now() + kRequestDeadline;
  }
}

void LoopbackServer::Impl::run() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  for (;;) {
    const auto now = Clock::now();
    std::erase_if(connections, [&](const Connection& c) { return c.deadline <= now; });
    auto next = now + std::chrono::seconds(60);
    for (const auto& c : connections) next = std::min(next, c.deadline);

    fds.clear();
    polled.clear();
    fds.push_back({wake.get(), POLLIN, 0});
    fds.push_back({listener.get(), POLLIN, 0});
    for (auto& c : connections) {
      fds.push_back({c.fd.get(), static_cast<short>(c.stage == Connection::Stage::writing ? POLLOUT : POLLIN), 0});
      polled.push_back(&c);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) return;

    std::vector<const Connection*> gone;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      Connection& c = *polled[i];
      bool alive = true;
      if (revents & (POLLIN | POLLHUP | POLLERR)) alive = on_readable(c);
      if (alive && c.stage == Connection::Stage::writing) alive = on_writable(c);
      if (!alive) gone.push_back(&c);
    }
    std::erase_if(connections, [&](const Connection& c) {
      return std::find(gone.begin(), gone.end(), &c) != gone.end();
    });
    // New connections last: making room for them may drop an old one that was polled above.
    if (fds[1].revents != 0) accept_all();
  }
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::open(Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (impl->listener.get() < 0) return fail(std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(std::string(std::strerror(errno)));
  impl->wake = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (impl->wake.get() < 0) return fail(std::string(std::strerror(errno)));
  impl->port = ntohs(address.sin_port);
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  const std::uint16_t port = impl->port;
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl), port));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl, std::uint16_t port)
    : impl_(std::move(impl)), port_(port) {}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::stop() {
  if (!impl_->thread.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(impl_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  impl_->thread.join();
  impl_->connections.clear();
  impl_->listener.close_now();
}

}  // namespace vantrel::net
