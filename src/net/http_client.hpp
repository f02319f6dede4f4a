#pragma once

// One HTTP request on the wire and its answer. Everything the platform sees (method, headers in order,
// body) is what the caller put into the Request: the client adds no Content-Type and no Expect of its
// own beyond the Accept-Encoding of the encodings it decodes. Connections, DNS answers and TLS sessions
// are reused across requests, and TLS below 1.2 is refused.
//
// A compressed answer is decoded by the client itself: in one coding only, to at most 512 MiB for a
// success answer (a larger one fails with kind `too_large`), within the request's time limit, and only
// when its compressed stream reaches its own end (a stream cut short fails with kind `other`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/padded_buffer.hpp"

namespace vantrel::net {

enum class Method { get, head, post, put, patch, del };

// "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE".
std::string_view method_name(Method method);
// True for PUT, POST and PATCH: the methods that go out with a Content-Length even without a body.
bool method_sends_body(Method method);

struct Header {
  std::string name;
  std::string value;
};

// Header pairs in the order they were added; names are looked up without regard to letter case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : list_(headers) {}

  void add(std::string name, std::string value);
  // Removes every pair with this name.
  void remove(std::string_view name);
  // Replaces every pair with this name by one pair, at the place of the first (or at the end).
  void set(std::string name, std::string value);
  // The first value with this name.
  std::optional<std::string_view> find(std::string_view name) const;
  std::vector<std::string_view> find_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  const std::vector<Header>& list() const { return list_; }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  std::vector<Header> list_;
};

// A header's name or value without the space and tabs around it (and a line's end after it).
std::string_view trim_ows(std::string_view s);

// The length of an answer's body as its head states it, in the bytes the client hands on: the
// Content-Length of an answer that is not content-encoded; none for an encoded one (its stated length
// counts the compressed bytes) or when no plain decimal length is given.
std::optional<std::uint64_t> decoded_length(const Headers& headers);

struct Request {
  Method method = Method::get;
  std::string url;
  Headers headers;
  // No body and an empty body differ: a PUT, POST or PATCH goes out with Content-Length 0 either way,
  // other methods only carry a Content-Length when a body is given.
  std::optional<std::string> body;
  // From the start of connecting until the whole answer has arrived; zero sets no overall limit (a
  // stream that may run for hours, bounded by `read_timeout` instead). Time the program was stopped
  // (Ctrl-Z, SIGSTOP) counts neither here nor in `read_timeout`: an answer that came meanwhile is read.
  std::chrono::milliseconds timeout{20'000};
  // The longest wait for a connection (TCP and TLS); curl's own default when absent.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The longest wait without a byte: from the send until the answer's head, then between two pieces of
  // the body. Ends the transfer with kind `timeout`.
  std::optional<std::chrono::milliseconds> read_timeout;
  // For `send`: the most bytes of body read from an answer whose status is outside 200 to 299; the
  // answer comes back with its body cut there and the rest is never read. None reads the whole body.
  // A stream's handlers see every byte and keep their own count.
  std::optional<std::uint64_t> max_error_body_bytes;
  // For `send`: the most bytes a compressed success answer may decode to; past it the transfer stops
  // at once with kind `too_large`. Compression is the client's choice, so the limit is the client's.
  std::uint64_t max_decoded_bytes = std::uint64_t{512} << 20;
};

// A final answer in the 2xx range.
constexpr bool is_success(int status) {
  return status >= 200 && status <= 299;
}

struct Response {
  int status = 0;
  Headers headers;
  // Decoded, and padded for the JSON reader to read in place.
  PaddedBuffer body;
};

// The status and headers of an answer whose body is handed over in pieces.
struct ResponseHead {
  int status = 0;
  Headers headers;
};

enum class TransportErrorKind {
  invalid_request,  // refused before sending: a URL that does not parse, a header value with a line break
  dns,              // the host name could not be resolved
  connect,          // no connection: refused, unreachable
  tls,              // the TLS handshake or the peer's certificate failed
  timeout,          // the request's time limit ran out
  too_large,        // a streamed answer went over its size cap
  aborted,          // the caller's callback asked to stop
  other,            // the connection broke, the answer was malformed, ...
};

// A request that got no complete answer. `detail` is the transport's own one-line description;
// `answer_started` tells whether the status and headers had already arrived when it failed.
struct TransportError {
  TransportErrorKind kind = TransportErrorKind::other;
  std::string detail;
  bool answer_started = false;
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

// Handlers of a streamed answer. `on_head` sees the final status and headers before any body byte;
// `on_chunk` sees the body as it arrives. Either returns false to stop the transfer (kind `aborted`).
struct StreamHandlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_chunk;
  // The body may not exceed this many bytes, counted decoded; the transfer stops with kind `too_large`
  // as soon as it does.
  std::optional<std::uint64_t> max_body_bytes;
  // Asked several times a second, also while no byte arrives; true ends the transfer (kind `aborted`).
  // This is how another thread stops a long, quiet stream.
  std::function<bool()> cancelled;
};

// The seam between the code that builds requests and the wire: tests hand a fake to the app client.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportResult<Response> send(const Request& request) = 0;
  virtual TransportResult<ResponseHead> send_streaming(const Request& request,
                                                       const StreamHandlers& handlers) = 0;
};

struct HttpClientOptions {
  // A PEM file of the only certificates to trust in place of the system's store (tests and benchmarks).
  // Either is read once per process and shared by every connection.
  std::optional<std::string> ca_file;
  // Idle connection handles kept for reuse: at least this many, or more when `idle_limit` says so.
  std::size_t max_idle_handles = 16;
  // Asked as a handle is put back: how many idle handles to keep now (a pool of threads that grows
  // and shrinks wants one per thread, so a burst does not close connections it will need again).
  std::function<std::size_t()> idle_limit;
};

// libcurl underneath; safe to call from many threads at once. Redirects are not followed: a 3xx answer
// is returned as it is.
class HttpClient final : public Transport {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  TransportResult<Response> send(const Request& request) override;
  TransportResult<ResponseHead> send_streaming(const Request& request,
                                               const StreamHandlers& handlers) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::net
