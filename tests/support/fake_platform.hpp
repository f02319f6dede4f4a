#pragma once

// A stand-in for the platform's HTTP services: a cpp-httplib server on 127.0.0.1 with a port the system
// picks. A test registers the answers it wants with on(method, path).reply(status, body) and then
// asserts on the requests that arrived, in order.
//
//   FakePlatform fake;
//   fake.on("GET", "/v1/me").reply(503).times(2).reply(200, R"({"data":{}})");
//   ... run the code under test against fake.base_url() ...
//   EXPECT_EQ(fake.count("GET", "/v1/me"), 3u);
//
// Paths are matched and recorded as they came on the wire, percent escapes and all ("/v1/boards/a%2Fb").
// Requests to paths nobody registered are answered 404 with an empty body, and recorded too.
//
// Headers are recorded as cpp-httplib hands them over: every header with its value, but grouped by name
// in alphabetical order rather than in the order they were sent. Tests of header order belong at the
// net::Transport seam (or the raw socket test of the HTTP client).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "support/compression.hpp"

namespace httplib {
class Server;
}

namespace vantrel::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // raw, without the query
  std::string query;  // raw, after the first "?"; empty without one
  std::string target;  // the request target whole, as on the wire ("/v1/x?" keeps its "?")
  net::Headers headers;
  std::string body;
  // The client's port: requests over one reused connection share it.
  int remote_port = 0;
};

// A body the test writes while its answer is open: each piece goes out on its own (chunked), after
// its delay, as soon as it is pushed; the answer ends when the test finishes it or breaks it off, or
// when the fake stops. One stream serves one request.
//
//   auto live = std::make_shared<FakeStream>();
//   fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream");
//   live->push("data: {}\n\n");
//   live->finish();
class FakeStream {
 public:
  void push(std::string piece, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // The body ends normally.
  void finish();
  // The connection drops in the middle of the body.
  void break_off();
  // How many pieces have been written to the connection so far.
  std::size_t written() const;
  // Whether the answer is over: finished, broken off, or given up once its client went away (a write
  // the connection refused). A stream a client still holds open is not.
  bool ended() const;

 private:
  friend class FakePlatform;
  struct Item {
    enum class Kind { piece, finish, break_off } kind = Kind::piece;
    std::string bytes;
    std::chrono::milliseconds delay{0};
  };
  // Waits for the next item; a break-off once the fake stops.
  Item next();
  void written_one();
  void abandon();
  void end();

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Item> items_;
  std::size_t written_ = 0;
  bool abandoned_ = false;
  bool ended_ = false;
};

struct FakeReply {
  int status = 200;
  std::string body;
  // A Content-Type here replaces the default "application/json".
  net::Headers headers;
  // How long to wait before answering; ended early when the fake stops.
  std::chrono::milliseconds delay{0};
  // When set, the body is this stream's pieces and `body` is not sent.
  std::shared_ptr<FakeStream> stream;
};

class FakePlatform;

// The answers of one method and path, given in order: each reply() starts a new answer, header() and
// delay() shape the last one, and times(n) limits the last one to n requests before the next answer
// takes over. An answer without times() goes on forever; when every answer is used up, the route
// answers 404.
//
// on() hands the route back by value: keep it in a variable (`auto route = fake.on(...)`) to shape it
// later. A chain on the temporary hands on values too, so a reference to it does not compile.
class FakeRoute {
 public:
  FakeRoute& reply(int status, std::string body = "") &;
  FakeRoute& header(std::string name, std::string value) &;
  FakeRoute& delay(std::chrono::milliseconds delay) &;
  FakeRoute& times(int count) &;
  // An answer whose body the test writes piece by piece through `stream`.
  FakeRoute& stream(int status, std::shared_ptr<FakeStream> stream) &;
  // For answers that depend on the request.
  FakeRoute& handle(std::function<FakeReply(const RecordedRequest&)> handler) &;

  FakeRoute reply(int status, std::string body = "") && { return std::move(reply(status, std::move(body))); }
  FakeRoute header(std::string name, std::string value) && {
    return std::move(header(std::move(name), std::move(value)));
  }
  FakeRoute delay(std::chrono::milliseconds d) && { return std::move(delay(d)); }
  FakeRoute times(int count) && { return std::move(times(count)); }
  FakeRoute stream(int status, std::shared_ptr<FakeStream> s) && { return std::move(stream(status, std::move(s))); }
  FakeRoute handle(std::function<FakeReply(const RecordedRequest&)> h) && { return std::move(handle(std::move(h))); }

 private:
  friend class FakePlatform;
  struct Stage {
    FakeReply reply;
    std::function<FakeReply(const RecordedRequest&)> handler;
    std::optional<int> remaining;
  };
  struct State {
    std::vector<Stage> stages;
  };
  FakeRoute(FakePlatform* owner, std::shared_ptr<State> state) : owner_(owner), state_(std::move(state)) {}
  Stage& last();

  FakePlatform* owner_;
  std::shared_ptr<State> state_;
};

class FakePlatform {
 public:
  enum class Scheme { http, https };

  // Starts serving at once. The https form uses a self-signed certificate for 127.0.0.1 made for this
  // test run; ca_file() names the PEM file a client must trust to reach it.
  // `workers` bounds how many requests are answered at once (each kept-alive connection holds one).
  explicit FakePlatform(Scheme scheme = Scheme::http, std::size_t workers = 64);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Registers (or replaces) the answers of a method and a path such as "/v1/me".
  FakeRoute on(std::string method, std::string path);

  // "http://127.0.0.1:{port}" (or https), without a trailing "/".
  std::string base_url() const;
  std::uint16_t port() const { return port_; }
  const std::string& ca_file() const;

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // Waits until at least `n` requests of this method and path have arrived; false when `deadline`
  // passes first. For a request the client gave up on, which the fake may record a moment later.
  bool wait_for_count(std::string_view method, std::string_view path, std::size_t n,
                      std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
  void clear_requests();

  // How long a connection may stay quiet (in its handshake, or before its first or next request)
  // before the fake closes it: 1 s between requests and 5 s within one unless set. A burst of new TLS
  // connections on a loaded machine can take longer than that. Set it before the first request.
  void set_idle_limit(std::chrono::seconds limit);

  // Stops serving; requests still being answered end first. Safe to call twice.
  void stop();

 private:
  friend class FakeRoute;
  struct Exchange;
  FakeReply answer(const RecordedRequest& request);
  void wait(std::chrono::milliseconds delay);

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Exchange> exchange_;

  // Guards routes_, requests_ and stopping_.
  mutable std::mutex mutex_;
  std::condition_variable stopped_signal_;
  mutable std::condition_variable recorded_signal_;  // a request was recorded
  bool stopping_ = false;
  std::vector<std::pair<std::pair<std::string, std::string>, std::shared_ptr<FakeRoute::State>>> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
};

}  // namespace vantrel::testing
