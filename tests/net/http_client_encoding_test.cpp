#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <thread>

#include "net/content_coding.hpp"
#include "net/http_client.hpp"
#include "support/fake_platform.hpp"

namespace vantrel::net {
namespace {

using vantrel::testing::FakePlatform;
using vantrel::testing::compress;
using vantrel::testing::compressed_zeros;
using vantrel::testing::gzip;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// A row list that compresses about as well as a real one.
std::string row_list(int rows) {
  std::string body = R"({"data":[)";
  for (int i = 0; i < rows; ++i) {
    if (i) body.push_back(',');
    body += R"({"id":")" + std::to_string(i * 7919 % 100'003) + R"(","cells":{"name":"Merchant )" +
            std::to_string(i * 31 % 977) + R"(","stage":"funded"}})";
  }
  return body + "]}";
}

TEST(HttpClient, AsksForCompressedAnswersAndHandsThemOnDecoded) {
  FakePlatform fake;
  const std::string body = row_list(5000);
  const std::string packed = gzip(body);
  ASSERT_LT(packed.size(), body.size() / 3);
  fake.on("GET", "/v1/rows").reply(200, packed).header("Content-Encoding", "gzip");
  HttpClient client;

  auto whole = client.send(get(fake.base_url() + "/v1/rows"));
  ASSERT_TRUE(whole) << whole.error().detail;
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, body);
  const auto sent = fake.last_request();
  ASSERT_TRUE(sent);
  const auto asked = sent->headers.find("Accept-Encoding");
  ASSERT_TRUE(asked);
  EXPECT_NE(asked->find("gzip"), std::string_view::npos) << *asked;

  std::string pieces;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view piece) {
    pieces.append(piece);
    return true;
  };
  handlers.max_body_bytes = body.size();  // the cap counts decoded bytes: exactly the body fits
  auto streamed = client.send_streaming(get(fake.base_url() + "/v1/rows"), handlers);
  ASSERT_TRUE(streamed) << streamed.error().detail;
  EXPECT_EQ(pieces, body);
}

TEST(HttpClient, CompressedAnswersThatGoWrongEndAsTransportFailures) {
  FakePlatform fake;
  const std::string body = row_list(2000);
  std::string corrupt = gzip(body);
  for (std::size_t i = 20; i < corrupt.size() - 8; i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  // 32 MB of zeros in about 32 kB.
  const std::string bomb = gzip(std::string(32u << 20, '\0'));
  ASSERT_LT(bomb.size(), 64u << 10);
  constexpr std::uint64_t kCap = 1u << 20;
  fake.on("GET", "/corrupt").reply(200, corrupt).header("Content-Encoding", "gzip");
  fake.on("GET", "/bomb").reply(200, bomb).header("Content-Encoding", "gzip");

  struct Case {
    const char* path;
    bool streamed;
    TransportErrorKind kind;
  };
  const Case cases[] = {
      {"/corrupt", false, TransportErrorKind::other},
      {"/corrupt", true, TransportErrorKind::other},
      {"/bomb", true, TransportErrorKind::too_large},
  };
  HttpClient client;
  for (const auto& c : cases) {
    Request r = get(fake.base_url() + c.path);
    r.timeout = std::chrono::seconds(5);
    std::uint64_t handed_on = 0;
    StreamHandlers handlers;
    handlers.on_chunk = [&](std::string_view piece) {
      handed_on += piece.size();
      return true;
    };
    handlers.max_body_bytes = kCap;
    const TransportError error =
        c.streamed ? client.send_streaming(r, handlers).error() : client.send(r).error();
    EXPECT_EQ(error.kind, c.kind) << c.path << ": " << error.detail;
    EXPECT_TRUE(error.answer_started) << c.path;
    EXPECT_FALSE(error.detail.empty()) << c.path;
    EXPECT_LE(handed_on, kCap) << c.path;
  }
}

// Answers that decode to far more than their cap (here 8 MiB; the runner's test meets the real one)
// stop there with one sentence, whatever the coding; codings stacked on one another are not read at
// all; a failed answer's body stays cut at its own cap.
TEST(HttpClient, CompressedBombsEndInOneSentence) {
  constexpr std::uint64_t kBeyondTheCap = std::uint64_t{64} << 20;
  constexpr std::string_view kTooLarge = "The answer is larger than 8 MiB once decompressed, so it was not read.";
  constexpr std::string_view kStacked =
      "The answer came compressed more than once over, which is not accepted, so it was not read.";
  FakePlatform fake;
  struct Case {
    std::string path;
    int status;
    TransportErrorKind kind;  // for a success answer
    std::string_view detail;
  };
  std::vector<Case> cases;
  for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
    const std::string bomb = compressed_zeros(coding, kBeyondTheCap);
    ASSERT_LT(bomb.size(), 4u << 20) << coding;
    fake.on("GET", std::string("/bomb/") + coding).reply(200, bomb).header("Content-Encoding", coding);
    cases.push_back({std::string("/bomb/") + coding, 200, TransportErrorKind::too_large, kTooLarge});
    // The bomb inside the same coding again, named twice: refused from the head.
    fake.on("GET", std::string("/twice/") + coding)
        .reply(200, compress(coding, bomb))
        .header("Content-Encoding", std::string(coding) + ", " + coding);
    cases.push_back({std::string("/twice/") + coding, 200, TransportErrorKind::other, kStacked});
    if (std::string_view(coding) == "gzip") {
      fake.on("GET", "/failed/gzip").reply(500, bomb).header("Content-Encoding", coding);
      cases.push_back({"/failed/gzip", 500, TransportErrorKind::other, ""});
    }
  }
  fake.on("GET", "/two-headers").reply(200, compress("zstd", compress("zstd", "[]")))
      .header("Content-Encoding", "zstd").header("Content-Encoding", "zstd");
  cases.push_back({"/two-headers", 200, TransportErrorKind::other, kStacked});

  HttpClient client;
  for (const Case& c : cases) {
    Request r = get(fake.base_url() + c.path);
    r.max_error_body_bytes = 64u << 10;
    r.max_decoded_bytes = 8u << 20;
    auto answer = client.send(r);
    if (c.status != 200) {
      ASSERT_TRUE(answer) << c.path << ": " << answer.error().detail;
      EXPECT_EQ(answer->status, c.status) << c.path;
      EXPECT_EQ(answer->body.size(), 64u << 10) << c.path;
      continue;
    }
    ASSERT_FALSE(answer) << c.path;
    EXPECT_TRUE(answer.error().answer_started) << c.path;
    EXPECT_EQ(answer.error().kind, c.kind) << c.path;
    EXPECT_EQ(answer.error().detail, c.detail) << c.path;
  }
}

// Memory the system refuses while an answer comes in is a sentence, not the end of the process: the
// address space is held to a little more than the process has, so the body cannot grow far.
TEST(HttpClient, RunningOutOfMemoryWhileReceivingIsASentence) {
  FakePlatform fake;
  fake.on("GET", "/bomb").reply(200, compressed_zeros("zstd", std::uint64_t{600} << 20)).header("Content-Encoding", "zstd");
  HttpClient client;
  Request r = get(fake.base_url() + "/bomb");
  ASSERT_TRUE(client.send(get(fake.base_url() + "/none")));  // connections and threads made before the limit

  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (std::uint64_t{96} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  auto answer = client.send(r);
  setrlimit(RLIMIT_AS, &before);

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, TransportErrorKind::other);
  EXPECT_EQ(answer.error().detail, "There was not enough memory to receive the answer.");
}

// A compressed body that stops before its stream ends is a failed answer, never a short one: the
// stated length matches what came, so only the stream itself tells.
TEST(HttpClient, ACompressedAnswerCutShortIsNoAnswer) {
  FakePlatform fake;
  const std::string body = row_list(2000);
  struct Case {
    const char* name;
    const char* coding;
    std::string bytes;
  };
  const std::string gz = compress("gzip", body);
  const std::string zs = compress("zstd", body);
  const std::string br = compress("br", body);
  const std::string df = compress("deflate", body);
  const Case cases[] = {
      {"gzip head only", "gzip", gz.substr(0, 10)},
      {"gzip first 20 bytes", "gzip", gz.substr(0, 20)},
      {"gzip without its trailer", "gzip", gz.substr(0, gz.size() - 8)},
      {"zstd frame head only", "zstd", zs.substr(0, 6)},
      {"zstd half", "zstd", zs.substr(0, zs.size() / 2)},
      {"br half", "br", br.substr(0, br.size() / 2)},
      {"deflate half", "deflate", df.substr(0, df.size() / 2)},
  };
  HttpClient client;
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/cut/" + std::to_string(++n);
    fake.on("GET", path).reply(200, c.bytes).header("Content-Encoding", c.coding);
    auto answer = client.send(get(fake.base_url() + path));
    ASSERT_FALSE(answer) << c.name << " gave " << answer->body.size() << " bytes";
    EXPECT_EQ(answer.error().kind, TransportErrorKind::other) << c.name;
    EXPECT_EQ(answer.error().detail, kCutCompressed) << c.name;
  }
  // No body at all is an empty answer, as for a HEAD or a 204 that names a coding.
  fake.on("GET", "/empty").reply(200, "").header("Content-Encoding", "gzip");
  auto empty = client.send(get(fake.base_url() + "/empty"));
  ASSERT_TRUE(empty) << empty.error().detail;
  EXPECT_TRUE(empty->body.empty());
}

// Accepts one connection on 127.0.0.1, reads the request head and answers with `answer` as it is.
class OneAnswer {
 public:
  explicit OneAnswer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(conn);
    });
  }
  ~OneAnswer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  std::string answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, AStatedLengthThatLiesIsTakenAsLibcurlReadsIt) {
  HttpClient client;
  {
    // Far more than comes (and more than is ever reserved ahead): the transfer ends short.
    OneAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc");
    Request r = get(server.url());
    r.timeout = std::chrono::seconds(5);
    auto answer = client.send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, TransportErrorKind::other) << answer.error().detail;
    EXPECT_TRUE(answer.error().answer_started);
  }
  {
    // Less than comes: the body is what was stated.
    OneAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef");
    auto answer = client.send(get(server.url()));
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_EQ(answer->body, "ab");
  }
}

}  // namespace
}  // namespace vantrel::net
