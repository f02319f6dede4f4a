#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace vantrel::net {
namespace {

TEST(LoopbackServer, ServesTheRawTargetOnASystemChosenPortUntilStopped) {
  std::mutex seen_lock;
  std::vector<LoopbackRequest> seen;
  // The handler picks the status by path, so the two requests below show that both a 404 and a 200
  // from it arrive unchanged.
  auto server = LoopbackServer::open([&](const LoopbackRequest& r) {
    std::lock_guard guard(seen_lock);
    seen.push_back(r);
    if (r.path != "/oauth/return") return LoopbackReply{404, "text/plain", "not found"};
    return LoopbackReply{200, "text/html; charset=utf-8", "<p>done</p>"};
  });
  ASSERT_TRUE(server) << server.error().message;
  const std::uint16_t port = (*server)->port();
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  HttpClient client;
  auto icon = client.send(Request{Method::get, base + "/favicon.ico", {}, {}, std::chrono::seconds(5)});
  ASSERT_TRUE(icon) << icon.error().detail;
  EXPECT_EQ(icon->status, 404);
  EXPECT_EQ(icon->body, "not found");

  // The query has an escaped space, a plus sign and a repeated key. The handler must see it
  // exactly as sent: decoding would turn "a%20b+c" into other text, and a map of keys would lose
  // one of the two codes.
  auto back = client.send(
      Request{Method::post, base + "/oauth/return?code=a%20b+c&code=2", {}, {}, std::chrono::seconds(5)});
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->headers.find("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(back->body, "<p>done</p>");

  {
    // The lock ends with this block, so it is not held during stop(), where a handler waiting for
    // it could hold things up.
    std::lock_guard guard(seen_lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/oauth/return?code=a%20b+c&code=2");
    EXPECT_EQ(seen[1].path, "/oauth/return");
    EXPECT_EQ(seen[1].query, "code=a%20b+c&code=2");
    EXPECT_EQ(seen[0].query, "");
    EXPECT_FALSE(seen[0].headers.contains("REMOTE_ADDR"));
    EXPECT_EQ(seen[0].headers.find("Host"), "127.0.0.1:" + std::to_string(port));
  }

  (*server)->stop();
  (*server)->stop();
  // The second stop() must do no harm, and the port must be closed afterwards: the request fails
  // while connecting, not with an HTTP status.
  auto after = client.send(Request{Method::get, base + "/oauth/return", {}, {}, std::chrono::seconds(5)});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, TransportErrorKind::connect);
}

// A plain TCP connection to the listener, for requests no HTTP client would send.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A deadline only for a listener that never answers; a sound one answers at once.
    const timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor number twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return; without it SIGPIPE would end the test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the listener may close early on a refused request
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything the listener sends until it closes.
  std::string answer() {
    std::string out;
    char buffer[4096];
    for (;;) {
      // A close, an error and the 20 second deadline all end the loop, and whatever arrived by
      // then is returned. An empty string means that nothing came.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Without a line break, find gives npos and the whole answer comes back, so a cut-off answer shows
// up in the failed comparison.
std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST(LoopbackServer, AnswersWhileManyIdleConnectionsAreOpen) {
  auto server = LoopbackServer::open([](const LoopbackRequest&) { return LoopbackReply{200, "text/plain", "ok"}; });
  ASSERT_TRUE(server) << server.error().message;
  const std::uint16_t port = (*server)->port();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 100; ++i) {
    // The vector keeps all 100 connections open until the test ends. The 50 with an even index
    // send nothing, the 50 with an odd one stop in the middle of the request line.
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(idle.back()->connected());
    if (i % 2 == 1) idle.back()->send("GET /auth/callback?sta");  // a head that never ends
  }
  // Idle connections held a single worker for seconds each: the hand-back came after all of them.
  HttpClient client;
  // The four second limit is the real check: a listener that waited for the idle connections in
  // turn would miss it.
  auto back = client.send(Request{Method::get, "http://127.0.0.1:" + std::to_string(port) + "/auth/callback",
                                  {}, {}, std::chrono::seconds(4)});
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->body, "ok");
}

TEST(LoopbackServer, RefusesForeignHostsOversizedAndEncodedRequestsBeforeTheHandler) {
  std::mutex seen_lock;
  std::vector<LoopbackRequest> seen;
  auto server = LoopbackServer::open([&](const LoopbackRequest& r) {
    std::lock_guard guard(seen_lock);
    seen.push_back(r);
    return LoopbackReply{200, "text/plain", "ok"};
  });
  ASSERT_TRUE(server) << server.error().message;
  const std::string port = std::to_string((*server)->port());
  // A valid port that is one off the real one, for example 39999 for 40000. Port 1 goes up to 2
  // instead, since going down would give 0.
  const std::string other_port = std::to_string((*server)->port() == 1 ? 2 : (*server)->port() - 1);
  const std::string big_header(10 * 1024, 'a');
  // The length is given because the bytes include zeros, at which a plain literal would be cut
  // short. It matches the Content-Length of 12 in the gzip case, where the handler must get the
  // bytes still packed.
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xfe", 12);
  struct Case {
    std::string request;
    std::string status;      // the answer's status line
    std::string body_seen;   // what the handler got as the body; "-" when it must not be called
  };
  const Case cases[] = {
      {"GET /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", "HTTP/1.1 200 OK", ""},
      {"GET /auth/callback HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n\r\n", "HTTP/1.1 200 OK", ""},
      {"GET /auth/callback HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden", "-"},
      {"GET /auth/callback HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "-"},
      {"GET /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + other_port + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", "-"},
      {"GET /auth/callback HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden", "-"},
      {"GET /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "-"},
      {"GET /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-Big: " + big_header + "\r\n\r\n",
       "HTTP/1.1 413 Content Too Large", "-"},
      {"POST /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 1048576\r\n\r\n",
       "HTTP/1.1 413 Content Too Large", "-"},
      {"POST /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "HTTP/1.1 413 Content Too Large", "-"},
      {"POST /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "-"},
      {"POST /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\n" + gzip_bytes,
       "HTTP/1.1 200 OK", gzip_bytes},
      {"GET auth HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", "HTTP/1.1 400 Bad Request", "-"},
      {"GET /a b HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", "HTTP/1.1 400 Bad Request", "-"},
      {"GET /auth/callback HTTP/1.1\r\nHost : 127.0.0.1:" + port + "\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "-"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard guard(seen_lock);
      // Leaves only this case's request to be counted. The lock is given up before sending,
      // because the handler needs it to record the request.
      seen.clear();
    }
    RawConnection connection((*server)->port());
    ASSERT_TRUE(connection.connected());
    connection.send(c.request);
    const std::string answer = connection.answer();
    EXPECT_EQ(status_line(answer), c.status) << c.request.substr(0, 120);
    std::lock_guard guard(seen_lock);
    // An empty body_seen differs from "-": the handler must then have run once and received an
    // empty body.
    if (c.body_seen == "-") {
      EXPECT_TRUE(seen.empty()) << c.request.substr(0, 120);
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.request.substr(0, 120);
      EXPECT_EQ(seen[0].body, c.body_seen) << c.request.substr(0, 120);
    }
  }
}

TEST(LoopbackServer, StopsCleanlyRightAfterOpening) {
  for (int i = 0; i < 20; ++i) {
    // Each round destroys the server as soon as it is open, with no request and no call to stop().
    // Twenty rounds give a start that races with the shutdown more chances to hang or crash.
    auto server = LoopbackServer::open([](const LoopbackRequest&) { return LoopbackReply{}; });
    ASSERT_TRUE(server) << server.error().message;
  }
}

}  // namespace
}  // namespace vantrel::net
