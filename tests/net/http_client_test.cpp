/*
 * Exercises HttpClient over real loopback connections. RawCapture is used where the exact bytes of
 * a request matter, FakePlatform for scripted answers, delays, streams and TLS. The tests hold the
 * client to one split: an HTTP status of any kind is a result, while a transfer that could not be
 * finished is an error with a kind, a detail text and a flag telling whether the answer had begun.
 * Streaming adds handlers that can watch, cap or stop a transfer while it runs.
 */
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/fake_platform.hpp"

namespace vantrel::net {
namespace {

using testing::FakePlatform;
using testing::FakeStream;

// Accepts one connection on 127.0.0.1, keeps the request's bytes exactly as they came, and answers 200.
// cpp-httplib does not keep header order, so order and framing are checked here.
class RawCapture {
 public:
  // Listens before it returns, so url() is usable at once: a client that connects before the
  // thread reaches accept() waits in the kernel's queue.
  RawCapture() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below, so tests
    // running side by side do not collide.
    addr.sin_port = 0;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the listener is ready and all members are constructed, including head_
    // and body_, which are declared after thread_.
    thread_ = std::thread([this] { serve_one(); });
  }
  ~RawCapture() {
    // Wakes an accept() that is still waiting because no client came; otherwise the join would
    // hang. The listener is closed only after the join, so the thread never uses a descriptor
    // number that has been given away.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string url(std::string_view path = "/raw") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The request head (up to the blank line) and body; valid once the client has had its answer.
  std::string head() const { return head_; }
  std::string body() const { return body_; }

 private:
  // Runs on thread_: reads the head, then as much body as the head announces, stores both, and
  // answers.
  void serve_one() {
    const int conn = accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    std::string data;
    char buffer[4096];
    std::size_t end = std::string::npos;
    // TCP may deliver the head in several pieces, so the blank line is searched for in all that
    // has come so far.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (end != std::string::npos) {
      // Keeps the line break of the last header, so that a search for "\r\nName: value\r\n"
      // matches that one too.
      head_ = data.substr(0, end + 2);
      std::size_t length = 0;
      if (auto at = head_.find("Content-Length: "); at != std::string::npos) {
        // 16 is the length of "Content-Length: "; stoul stops at the line break after the digits.
        length = std::stoul(head_.substr(at + 16));
      }
      // Part or all of the body may have arrived together with the head; the loop fetches only the
      // remainder. Without a Content-Length nothing more is waited for.
      body_ = data.substr(end + 4);
      while (body_.size() < length) {
        const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        body_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // Goes out only after head_ and body_ are stored. There is no lock, so this order is what lets
    // a test read them once its client has the answer. "Connection: close" tells the client not to
    // reuse a connection that serves one request.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    // MSG_NOSIGNAL turns a client that has already gone into an error return instead of a SIGPIPE
    // that would end the test process.
    send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(conn);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string head_;
  std::string body_;
};

// The default body is no body at all, which is not the same as an empty string; the framing test
// uses both.
Request request(Method method, std::string url, Headers headers = {}, std::optional<std::string> body = {}) {
  Request r;
  r.method = method;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(Headers, KeepOrderAndFindWithoutRegardToCase) {
  Headers h{{"Content-Type", "application/json"}, {"X-A", "1"}, {"x-a", "2"}, {"Accept", "*/*"}};
  EXPECT_EQ(h.find("content-type"), "application/json");
  // Of several headers with the same name, find() gives the first.
  EXPECT_EQ(h.find("X-a"), "1");
  EXPECT_EQ(h.find_all("X-A"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_FALSE(h.find("Authorization"));
  // set() replaces both X-A entries with one in the place of the first, so X-A still comes before
  // Accept. Four headers become three here, and two after the removal.
  h.set("X-A", "3");
  h.remove("CONTENT-TYPE");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.list()[0].name, "X-A");
  EXPECT_EQ(h.list()[0].value, "3");
  EXPECT_EQ(h.list()[1].name, "Accept");
}

TEST(HttpClient, SendsHeadersInTheGivenOrderWithTheirValues) {
  RawCapture raw;
  HttpClient client;
  Headers headers{{"Content-Type", "application/json"},
                  {"X-App-Platform", "windows"},
                  {"X-App-Version", "1.3.65"},
                  {"X-Empty", ""},
                  {"Authorization", "Bearer abc.def"}};
  auto answer = client.send(request(Method::get, raw.url("/v1/me?x=1"), headers));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");
  const std::string head = raw.head();
  EXPECT_TRUE(head.starts_with("GET /v1/me?x=1 HTTP/1.1\r\n")) << head;
  const auto ct = head.find("\r\nContent-Type: application/json\r\n");
  const auto platform = head.find("\r\nX-App-Platform: windows\r\n");
  const auto version = head.find("\r\nX-App-Version: 1.3.65\r\n");
  // Searched for by name only. libcurl leaves out a custom header written with nothing after the
  // colon, so the client has to ask for an empty one in a special way.
  const auto empty = head.find("\r\nX-Empty:");
  const auto auth = head.find("\r\nAuthorization: Bearer abc.def\r\n");
  // Asserting the two ends is enough: a header missing in between gives npos, the largest value,
  // which fails one of the comparisons below.
  ASSERT_NE(ct, std::string::npos) << head;
  ASSERT_NE(auth, std::string::npos) << head;
  EXPECT_LT(ct, platform);
  EXPECT_LT(platform, version);
  EXPECT_LT(version, empty);
  EXPECT_LT(empty, auth);
  // libcurl can add an Expect header on its own; none may appear among those the caller gave.
  EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
}

TEST(HttpClient, FramesBodiesByMethod) {
  struct Case {
    Method method;
    Headers headers;
    std::optional<std::string> body;
    const char* content_length;  // null: no Content-Length
    const char* content_type;    // null: no Content-Type
  };
  // POST, PUT and PATCH state a length of 0 when there is no body or an empty one, while DELETE
  // and GET without a body state none. The text "null" is an ordinary body of four bytes, not an
  // absent one.
  const Case cases[] = {
      {Method::post, {}, std::nullopt, "0", nullptr},
      {Method::put, {}, std::nullopt, "0", nullptr},
      {Method::patch, {}, std::string(), "0", nullptr},
      {Method::put,
       {{"Content-Type", "application/json"}},
       std::string(R"({"a":1})"),
       "7",
       "application/json"},
      {Method::put, {{"Content-Type", "application/pdf"}}, std::string(), "0", "application/pdf"},
      {Method::post, {{"Content-Type", "application/json"}}, std::string("null"), "4", "application/json"},
      {Method::del, {}, std::nullopt, nullptr, nullptr},
      {Method::del, {{"Content-Type", "application/json"}}, std::nullopt, nullptr, "application/json"},
      {Method::get, {{"Content-Type", "application/json"}}, std::nullopt, nullptr, "application/json"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    // A new server for each case, since RawCapture accepts a single connection.
    RawCapture raw;
    auto answer = client.send(request(c.method, raw.url(), c.headers, c.body));
    ASSERT_TRUE(answer) << answer.error().detail;
    const std::string head = raw.head();
    const std::string label =
        std::string(method_name(c.method)) + " " + (c.body ? "'" + *c.body + "'" : "no body");
    EXPECT_TRUE(head.starts_with(std::string(method_name(c.method)) + " /raw HTTP/1.1\r\n")) << label << "\n"
                                                                                             << head;
    if (c.content_length) {
      EXPECT_NE(head.find("\r\nContent-Length: " + std::string(c.content_length) + "\r\n"), std::string::npos)
          << label << "\n"
          << head;
    } else {
      EXPECT_EQ(head.find("Content-Length"), std::string::npos) << label << "\n" << head;
    }
    if (c.content_type) {
      EXPECT_NE(head.find("\r\nContent-Type: " + std::string(c.content_type) + "\r\n"), std::string::npos)
          << label << "\n"
          << head;
    } else {
      // libcurl gives a POST a form content type by default, so its absence shows that the client
      // suppresses it.
      EXPECT_EQ(head.find("Content-Type"), std::string::npos) << label << "\n" << head;
    }
    EXPECT_EQ(raw.body(), c.body.value_or("")) << label;
  }
}

TEST(HttpClient, RefusesHeaderValuesWithLineBreaksBeforeSending) {
  FakePlatform fake;
  fake.on("GET", "/v1/me").reply(200, "{}");
  HttpClient client;
  // A carriage return or a line feed alone is refused just like the pair, since either might be
  // read as the end of the header.
  for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
    auto answer = client.send(request(Method::get, fake.base_url() + "/v1/me", {{"X-Undo-Group", value}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, TransportErrorKind::invalid_request);
    // The message names the header but does not repeat its value.
    EXPECT_EQ(answer.error().detail, "The X-Undo-Group header holds a line break, so it was not sent.");
  }
  // The route exists and would have answered, so the empty record shows that the refusal came
  // before sending.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, ReturnsEveryStatusWithItsHeadersAndBody) {
  FakePlatform fake;
  fake.on("GET", "/v1/deals")
      .reply(503, R"({"error":{"message":"busy"}})")
      .header("Retry-After", "2")
      .header("X-Request-Id", "req-1");
  fake.on("GET", "/moved").reply(301).header("Location", "/elsewhere");
  HttpClient client;

  auto busy = client.send(request(Method::get, fake.base_url() + "/v1/deals?limit=5"));
  ASSERT_TRUE(busy) << busy.error().detail;
  // A 503 is a result, not a transport error; it is for the caller to judge the status.
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, R"({"error":{"message":"busy"}})");
  EXPECT_EQ(busy->headers.find("retry-after"), "2");
  EXPECT_EQ(busy->headers.find("X-REQUEST-ID"), "req-1");
  // The test set no content type for this reply; it is the one the fake supplies.
  EXPECT_EQ(busy->headers.find("Content-Type"), "application/json");

  auto moved = client.send(request(Method::get, fake.base_url() + "/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 301);
  // The redirect is handed back to the caller and not followed.
  EXPECT_EQ(fake.count("GET", "/elsewhere"), 0u);

  auto missing = client.send(request(Method::del, fake.base_url() + "/nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const auto sent = fake.requests();
  // Three calls, three requests: the redirect added none, and the unregistered path was recorded
  // although it got a 404.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/v1/deals");
  EXPECT_EQ(sent[0].query, "limit=5");
  EXPECT_EQ(sent[2].method, "DELETE");
  EXPECT_EQ(sent[2].path, "/nothing");
}

TEST(HttpClient, ReadsAFailedAnswerOnlyUpToItsCap) {
  FakePlatform fake;
  const std::string big(3'000'000, 'e');
  fake.on("GET", "/failed").reply(500, big).header("X-Request-Id", "r");
  fake.on("GET", "/fine").reply(200, big);
  HttpClient client;
  Request capped = request(Method::get, fake.base_url() + "/failed");
  // Applies to failed answers only. The 500 below keeps its status and headers and the first
  // 70,000 of its 3,000,000 bytes, and is still a result, not an error.
  capped.max_error_body_bytes = 70'000;

  auto failed = client.send(capped);
  ASSERT_TRUE(failed) << failed.error().detail;
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->headers.find("X-Request-Id"), "r");
  EXPECT_TRUE(failed->body == big.substr(0, 70'000)) << failed->body.size();

  // A successful answer is read whole, and the client goes on serving after a cut answer.
  capped.url = fake.base_url() + "/fine";
  // Sent with the same cap still set; the 200 comes back with all of its 3,000,000 bytes.
  auto fine = client.send(capped);
  ASSERT_TRUE(fine) << fine.error().detail;
  EXPECT_EQ(fine->status, 200);
  EXPECT_EQ(fine->body.size(), big.size());
}

TEST(HttpClient, HeadGivesTheHeadersAndNoBody) {
  FakePlatform fake;
  fake.on("HEAD", "/files/1").reply(200, "0123456789").header("ETag", "\"v1\"");
  HttpClient client;
  auto answer = client.send(request(Method::head, fake.base_url() + "/files/1"));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(answer->headers.find("ETag"), "\"v1\"");
  // The length describes the body a GET would have had. The client must not wait for those ten
  // bytes, as none follow a HEAD.
  EXPECT_EQ(answer->headers.find("Content-Length"), "10");
  EXPECT_EQ(fake.count("HEAD", "/files/1"), 1u);
}

TEST(HttpClient, CarriesLargeBodiesBothWays) {
  FakePlatform fake;
  // The odd three bytes keep the size off a round buffer boundary, and the repeating alphabet
  // makes a lost or misplaced piece show up as a mismatch.
  std::string big(4 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  fake.on("PUT", "/upload").handle([](const testing::RecordedRequest& r) {
    testing::FakeReply reply;
    // The reply is twice the upload, so one exchange carries about 4 MiB up and 8 MiB down.
    reply.body = r.body + r.body;
    return reply;
  });
  HttpClient client;
  auto answer =
      client.send(request(Method::put, fake.base_url() + "/upload", {{"Content-Type", "text/plain"}}, big));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->body.size(), 2 * big.size());
  EXPECT_TRUE(answer->body == big + big);
  EXPECT_TRUE(fake.last_request()->body == big);
}

TEST(HttpClient, ATimeLimitThatRunsOutIsATimeout) {
  FakePlatform fake;
  fake.on("GET", "/slow").reply(200, "{}").delay(std::chrono::seconds(5));
  HttpClient client;
  Request r = request(Method::get, fake.base_url() + "/slow");
  // Far shorter than the five-second delay, so the limit runs out before any answer comes.
  r.timeout = std::chrono::milliseconds(200);
  auto answer = client.send(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, TransportErrorKind::timeout);
  EXPECT_FALSE(answer.error().detail.empty());
}

TEST(HttpClient, NobodyListeningIsAConnectFailure) {
  std::uint16_t port;
  {
    FakePlatform gone;
    // The port is remembered beyond the fake's life. It was free enough to be bound a moment ago,
    // and after the block nobody listens on it.
    port = gone.port();
  }
  HttpClient client;
  auto answer = client.send(request(Method::get, "http://127.0.0.1:" + std::to_string(port) + "/v1/me"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, TransportErrorKind::connect);
  EXPECT_FALSE(answer.error().answer_started);
  EXPECT_FALSE(answer.error().detail.empty());
}

TEST(HttpClient, RefusesAddressesThatAreNotHttp) {
  HttpClient client;
  // libcurl can handle file and ftp addresses itself, so the client has to turn them away. They
  // count as invalid requests, like text that is no address, and not as failures to connect.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url", ""}) {
    auto answer = client.send(request(Method::get, url));
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error().kind, TransportErrorKind::invalid_request)
        << url << ": " << answer.error().detail;
  }
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
  FakePlatform fake;
  fake.on("GET", "/echo").handle([](const testing::RecordedRequest& r) {
    testing::FakeReply reply;
    // Echoing the query lets each thread recognise its own answer: thread 3 on its eighth round
    // must get back "t=3&i=7". An answer handed to the wrong thread would not match.
    reply.body = r.query;
    return reply;
  });
  HttpClient client;
  constexpr int kThreads = 16;
  constexpr int kPerThread = 25;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string query = "t=" + std::to_string(t) + "&i=" + std::to_string(i);
        auto answer = client.send(request(Method::get, fake.base_url() + "/echo?" + query));
        if (answer && answer->status == 200 && answer->body == query) ++right;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // All 400 answers must be right; the count taken by the fake then shows that each query was sent
  // once, with no repeats.
  EXPECT_EQ(right.load(), kThreads * kPerThread);
  EXPECT_EQ(fake.count("GET", "/echo"), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(HttpClient, ReusesTheConnectionForSequentialRequests) {
  FakePlatform fake;
  fake.on("GET", "/v1/me").reply(200, "{}");
  HttpClient client;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.send(request(Method::get, fake.base_url() + "/v1/me")));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 5u);
  // The client's port identifies its TCP connection, so five equal ports mean one connection was
  // kept open and used again.
  for (const auto& r : sent) EXPECT_EQ(r.remote_port, sent[0].remote_port);
}

TEST(HttpClient, StreamsTheBodyInPiecesAfterTheHead) {
  FakePlatform fake;
  const std::string body(300'000, 'x');
  fake.on("GET", "/stream").reply(200, body).header("Content-Type", "text/event-stream");
  HttpClient client;

  std::vector<std::string> events;
  std::string received;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    events.push_back("head " + std::to_string(head.status) + " " +
                     std::string(head.headers.find("Content-Type").value_or("")));
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // Noted for the first piece only, so the event list has the same two entries however many
    // pieces the body arrives in, and their order shows that the head came first.
    if (received.empty()) events.push_back("body");
    received.append(chunk);
    return true;
  };
  auto head = client.send_streaming(request(Method::get, fake.base_url() + "/stream"), handlers);
  ASSERT_TRUE(head) << head.error().detail;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 text/event-stream", "body"}));
  EXPECT_TRUE(received == body);
}

TEST(HttpClient, StopsAStreamAtItsSizeCapOrWhenAskedTo) {
  FakePlatform fake;
  fake.on("GET", "/big").reply(200, std::string(1'000'000, 'x'));
  HttpClient client;

  std::size_t received = 0;
  StreamHandlers capped;
  // The cap is a hard limit on what on_chunk is given, not just a sign to stop soon: the
  // 1,000,000-byte answer ends as too_large with at most 10,000 bytes handed on.
  capped.max_body_bytes = 10'000;
  capped.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    return true;
  };
  auto too_large = client.send_streaming(request(Method::get, fake.base_url() + "/big"), capped);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, TransportErrorKind::too_large);
  EXPECT_TRUE(too_large.error().answer_started);
  EXPECT_LE(received, 10'000u);

  StreamHandlers refusing;
  // Returning false from on_head ends the transfer as aborted, and on_chunk must then never run,
  // even if body bytes have already arrived.
  refusing.on_head = [](const ResponseHead&) { return false; };
  refusing.on_chunk = [](std::string_view) {
    ADD_FAILURE() << "no body after the head was refused";
    return true;
  };
  auto aborted = client.send_streaming(request(Method::get, fake.base_url() + "/big"), refusing);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, TransportErrorKind::aborted);
}

TEST(HttpClient, AnotherThreadCanStopAQuietStream) {
  FakePlatform fake;
  fake.on("GET", "/quiet").reply(200, "late").delay(std::chrono::minutes(10));
  HttpClient client;
  std::atomic<bool> stop{false};
  StreamHandlers handlers;
  // The client has to look at this while nothing arrives, since no head or piece comes to give it
  // another occasion.
  handlers.cancelled = [&] { return stop.load(); };
  // Waits until the fake has recorded the request, so that the stop meets a transfer under way and
  // not one that has yet to begin.
  std::thread stopper([&] {
    while (fake.count("GET", "/quiet") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  Request r = request(Method::get, fake.base_url() + "/quiet");
  // As long as the server's delay, so neither a timeout nor the late answer can end the call
  // first.
  r.timeout = std::chrono::minutes(10);
  auto answer = client.send_streaming(r, handlers);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that was not joined ends the process.
  stopper.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, TransportErrorKind::aborted);
}

TEST(HttpClient, AStreamWithoutAnOverallLimitEndsAfterItsLongestSilence) {
  FakePlatform fake;
  auto quiet = std::make_shared<FakeStream>();
  fake.on("GET", "/live").stream(200, quiet);
  fake.on("GET", "/slow").reply(200, "late").delay(std::chrono::minutes(10));
  // Queued before the request is made, so the first piece is ready as soon as the stream opens.
  quiet->push("first");
  HttpClient client;

  std::string received;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    return true;
  };
  Request r = request(Method::get, fake.base_url() + "/live");
  // Zero means no overall limit here; only a silence longer than read_timeout ends the stream.
  r.timeout = std::chrono::milliseconds::zero();
  // Long enough for the head and the first piece to arrive on a loaded machine.
  r.read_timeout = std::chrono::milliseconds(2500);
  r.connect_timeout = std::chrono::seconds(15);
  // The server sends one piece, then nothing until the fake stops.
  auto cut = client.send_streaming(r, handlers);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, TransportErrorKind::timeout);
  EXPECT_TRUE(cut.error().answer_started);
  EXPECT_EQ(cut.error().detail, "Nothing arrived for 2500 ms.");
  EXPECT_EQ(received, "first");

  // A head that never comes counts the same way.
  r.url = fake.base_url() + "/slow";
  // Reuses the same limits. The kind is again a timeout, but answer_started is now false, which
  // tells a caller that no part of the answer was seen.
  auto headless = client.send_streaming(r, handlers);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().kind, TransportErrorKind::timeout);
  EXPECT_FALSE(headless.error().answer_started);
}

TEST(HttpClient, TrustsOnlyTheCertificatesItIsGiven) {
  FakePlatform fake(FakePlatform::Scheme::https);
  fake.on("GET", "/v1/me").reply(200, R"({"data":{}})");

  // Given the fake's own CA file, this client can verify the certificate.
  HttpClient trusting(HttpClientOptions{.ca_file = fake.ca_file()});
  auto answer = trusting.send(request(Method::get, fake.base_url() + "/v1/me"));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->body, R"({"data":{}})");

  // Without a CA file the client falls back on the system's certificates, which do not include the
  // fake's, so the handshake fails.
  HttpClient system_store;
  auto refused = system_store.send(request(Method::get, fake.base_url() + "/v1/me"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TransportErrorKind::tls) << refused.error().detail;
  // The one request is the first client's; the refused connection ended before a request was sent
  // over it.
  EXPECT_EQ(fake.count("GET", "/v1/me"), 1u);
}

}  // namespace
}  // namespace vantrel::net
