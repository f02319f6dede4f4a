/*
 * Builds, sends and judges requests to the app service, and uploads bytes to a file store.
 * build_app_request fills in the headers and records a bad header value instead of failing;
 * ready_to_send turns that record into a failure before the transport is touched.
 * send_app_request_raw repeats reads on 429 and 503, then hands back the body or an ApiFailure
 * from failed_answer or transport_failure. Transport, sleep and random source sit in one shared
 * Seams value, which each send copies under a mutex. The app version is a process-wide value that
 * has to be set before the first request that should carry it.
 */
#include "api/app_request.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "context/endpoints.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "net/outside_fetch.hpp"
#include "net/url_parts.hpp"
#include "records/envelopes.hpp"
#include "shell/log.hpp"
#include "shell/worker_pool.hpp"

namespace vantrel::api {

namespace {

// Written once at start-up, read by every request afterwards.
std::once_flag version_once;
// Null until set_app_version runs. The string it then points to is never freed or changed, so
// readers need no lock.
std::atomic<const std::string*> version_cell{nullptr};

// A CR or LF inside a header value would end that header's line and let the rest be read as
// another header.
bool holds_line_break(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

// A header value kept only when every byte is visible ASCII or a tab.
std::optional<std::string> visible_header(const net::Headers& headers, std::string_view name) {
  auto value = headers.find(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    // One bad byte drops the whole value instead of being cut out. The loop reads unsigned char,
    // so bytes from 0x80 up compare as more than 126 and not as negative numbers.
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return std::string(*value);
}

// Reads only the whole-seconds form: " 5 " and "+5" give 5, while "-1", "5s", an HTTP date or a
// number too big for 64 bits give nothing. retry_delay then treats the header as absent.
std::optional<std::uint64_t> read_retry_after_seconds(std::string_view text) {
  text = vantrel::text::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Each thread seeds and keeps its own generator, so concurrent requests share no state here. The
// result lies from 0 up to just under 1.
double thread_random_unit() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return static_cast<double>(generator() >> 11) / 9007199254740992.0;  // top 53 bits over 2^53
}

// Guards the seams' replacement in tests; requests copy what they need under it.
std::mutex seams_mutex;

Seams real_seams() {
  // One client for the whole process: reset_seams gets this same client back, not a new one. The
  // idle limit is handed over as a function, not as a number fixed now.
  static const auto client =
      std::make_shared<net::HttpClient>(net::HttpClientOptions{.idle_limit = app_idle_connections});
  return Seams{client, [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
               thread_random_unit};
}

Seams& current_seams() {
  static Seams s = real_seams();
  return s;
}

// The lock covers the copy only, never a send or a sleep. The copy also shares ownership of the
// transport, so set_seams can replace it while a request is still running.
Seams copy_seams() {
  std::lock_guard lock(seams_mutex);
  return current_seams();
}

std::string unreachable_text(const net::TransportError& error, std::chrono::seconds limit) {
  // A timeout gets its own sentence because the service may already have acted on the request.
  // Other kinds log the technical detail and show the user a fixed text.
  if (error.kind == net::TransportErrorKind::timeout) {
    return fmt::format(
        "The service did not answer within {} seconds. It may still be working on it — check before sending "
        "again.",
        limit.count());
  }
  log::warn(fmt::format("app service unreachable: {}", error.detail));
  return std::string(kUnreachable);
}

// The URL's path for the request log; only worked out for requests that are logged.
std::string log_path(const std::string& url) {
  auto parts = net::parse_url(url);
  return parts ? parts->path : std::string("/");
}

}  // namespace

std::size_t app_idle_connections() {
  return shell::WorkerPool::workers_in_process();
}

void set_app_version(std::string_view version) {
  // The first call wins; later calls leave the version as it is.
  std::call_once(version_once, [&] { version_cell.store(new std::string(version)); });
}

std::optional<std::string> app_version() {
  const std::string* v = version_cell.load();
  if (!v) return std::nullopt;
  return *v;
}

// A missing or blank group gives nothing, so app_headers leaves X-Undo-Group out instead of
// sending it empty.
std::optional<std::string> undo_group_of(std::optional<std::string_view> group) {
  if (!group) return std::nullopt;
  const std::string_view trimmed = vantrel::text::trim_white_space(*group);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

net::Headers app_headers(const std::optional<std::string>& undo_group) {
  net::Headers headers;
  headers.add("X-App-Platform", "windows");
  if (auto version = app_version()) headers.add("X-App-Version", std::move(*version));
  if (undo_group) headers.add("X-Undo-Group", *undo_group);
  return headers;
}

void with_app_headers(net::Headers& headers) {
  for (const auto& h : app_headers()) headers.add(h.name, h.value);
}

// Joins base and path with one slash, so the path comes without a leading one: "v1/me" becomes
// base/v1/me. A header that cannot be sent does not stop the caller here; the request comes back
// with build_error set, and ready_to_send refuses it later.
AppRequest build_app_request(std::string_view base, net::Method method, std::string_view path,
                             std::optional<std::string_view> token, const std::optional<std::string>& undo_group) {
  AppRequest out;
  out.request.method = method;
  out.request.url = fmt::format("{}/{}", base, path);
  out.request.timeout = kRequestTimeout;
  out.request.max_error_body_bytes = kErrorBodyByteLimit;
  // Set for every method at first; ready_to_send takes it off again for a write that turns out to
  // have no body.
  out.request.headers.add("Content-Type", "application/json");
  for (const auto& h : app_headers(undo_group)) out.request.headers.add(h.name, h.value);
  if (token) out.request.headers.add("Authorization", fmt::format("Bearer {}", *token));
  // Runs after the last header is added, so the version, the undo group and the token are all
  // checked.
  for (const auto& h : out.request.headers) {
    if (holds_line_break(h.value)) {
      // The header's name is enough to find the fault; its value may be a secret.
      out.build_error = fmt::format("the value of the header {} holds a line break", h.name);
      return out;
    }
    // A NUL would cut the value short on the wire.
    if (h.value.find('\0') != std::string::npos) {
      out.build_error = fmt::format("the value of the header {} holds a NUL", h.name);
      return out;
    }
  }
  return out;
}

void attach_json(AppRequest& request, const Json& body) {
  request.request.body = json::write(body);
}

// Reads can be sent twice without changing anything on the server; a repeated write could be
// carried out twice.
bool is_retryable_method(net::Method method) {
  return method == net::Method::get || method == net::Method::head;
}

// The wait before the next send, or nothing when the answer at hand is final. retry counts from 0,
// so 0, 1 and 2 may wait and 3 ends it: at most four sends in all.
std::optional<std::chrono::nanoseconds> retry_delay(net::Method method, int status,
                                                    std::optional<std::string_view> retry_after, int retry,
                                                    double r) {
  if (!is_retryable_method(method)) return std::nullopt;
  if (status != 429 && status != 503) return std::nullopt;
  if (retry > 2 || retry < 0) return std::nullopt;
  if (retry_after) {
    if (auto seconds = read_retry_after_seconds(*retry_after)) {
      // A "5" is waited out in full, but "6" or more gives up at once instead of holding the
      // caller that long. The service's own number is used without any random spread.
      if (*seconds >= 6) return std::nullopt;
      return std::chrono::seconds(*seconds);
    }
  }
  static constexpr double kBase[] = {0.4, 1.0, 2.5};
  if (!(r >= 0.0)) r = 0.0;  // NaN too
  r = std::min(r, 1.0);
  // The base wait is spread from 75% to 125% so that many clients do not return at the same
  // moment. With retry 1, r = 0 gives 0.75 s, r = 0.5 gives 1 s and r = 1 gives 1.25 s.
  const double seconds = kBase[retry] * (0.75 + 0.5 * r);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::string capped_error_message(std::string_view text, std::size_t limit) {
  // An unchanged size means the text already fits. Otherwise a second cut leaves one character
  // free for the ellipsis: with a limit of 5, "abcde" stays whole and "abcdefgh" becomes "abcd…".
  const std::string_view kept = vantrel::text::first_characters(text, limit);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(vantrel::text::first_characters(kept, limit - 1)) + "\u2026";
}

// Gives nothing when the body does not read as an ErrorAnswer or its message is missing or blank,
// and http_error_text then chooses a sentence by status.
std::optional<std::string> error_body_message(std::string_view body) {
  auto answer = records::from_text<records::ErrorAnswer>(body);
  if (!answer || !answer->error || !answer->error->message) return std::nullopt;
  const std::string_view message = vantrel::text::trim_white_space(*answer->error->message);
  if (message.empty()) return std::nullopt;
  if (answer->error->reference_code) {
    const std::string_view code = vantrel::text::trim_white_space(*answer->error->reference_code);
    // The code is capped like the message: it comes from the same answer.
    if (!code.empty())
      return fmt::format("{} (reference {})", capped_error_message(message), capped_error_message(code));
  }
  return capped_error_message(message);
}

// Fills the last fallback of http_error_text. A status outside the table still gives a text, so
// 499 reads "HTTP 499 <unknown status code>".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 431:
      return "Request Header Fields Too Large";
    case 429:
      return "Too Many Requests";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// The service's own message wins over the general ones. 503 is tested before the 500 to 599 range
// that also contains it; a 404 without a usable message ends as "HTTP 404 Not Found".
std::string http_error_text(std::string_view body, int status) {
  if (auto message = error_body_message(body)) return std::move(*message);
  if (status == 429 || status == 503)
    return fmt::format("Vantrel is busy right now (HTTP {}) — try again in a moment.", status);
  if (status >= 500 && status <= 599)
    return fmt::format("Vantrel couldn't finish that — try again in a moment (HTTP {}).", status);
  return fmt::format("HTTP {} {}", status, reason_phrase(status));
}

std::string with_request_reference(std::string text, int status,
                                   const std::optional<std::string>& request_id) {
  // Only server errors carry the request id to the user; a 404 keeps its text as it is.
  if (status >= 500 && status <= 599 && request_id && !request_id->empty()) {
    return fmt::format("{} (reference {})", text, *request_id);
  }
  return text;
}

void log_api_request(std::string_view method, std::string_view path, std::optional<int> status,
                     const std::optional<std::string>& request_id) {
  const std::string outcome = status ? std::to_string(*status) : std::string("unreachable");
  std::string message = request_id
                            ? fmt::format("{} {} -> {} (request {})", method, path, outcome, *request_id)
                            : fmt::format("{} {} -> {}", method, path, outcome);
  // Answers below 500 are logged as Info, even a 404; a 5xx or no answer at all is a Warn.
  const bool quiet = status && *status < 500;
  log::write(quiet ? log::Level::Info : log::Level::Warn, log::Category::Api, message);
}

Seams& seams() {
  return current_seams();
}

namespace testing {
// Replaces only the members that are set, so a test can swap the sleep alone and keep the current
// transport and random source.
void set_seams(Seams replacement) {
  std::lock_guard lock(seams_mutex);
  Seams& s = current_seams();
  if (replacement.transport) s.transport = std::move(replacement.transport);
  if (replacement.sleep) s.sleep = std::move(replacement.sleep);
  if (replacement.random_unit) s.random_unit = std::move(replacement.random_unit);
}
void reset_seams() {
  std::lock_guard lock(seams_mutex);
  current_seams() = real_seams();
}
}  // namespace testing

namespace {

// A request that could not be built is a failure before anything is sent; a write without a body goes
// out with a zero length and without a Content-Type.
std::optional<ApiFailure> ready_to_send(AppRequest& built) {
  // The logged text names the header but not its value. The user gets the same sentence as for a
  // service that cannot be reached.
  if (built.build_error) {
    log::warn(fmt::format("app service unreachable: {}", *built.build_error));
    return ApiFailure{std::string(kUnreachable), std::nullopt};
  }
  net::Request& request = built.request;
  // An empty string counts as no body. Running this twice on one request leaves it the same, so a
  // request passed by reference can be sent again.
  if (net::method_sends_body(request.method) && (!request.body || request.body->empty())) {
    request.body.reset();
    request.headers.remove("Content-Type");
    request.headers.set("Content-Length", "0");
  }
  return std::nullopt;
}

// The sentence (and log line) of a request that got no whole answer.
ApiFailure transport_failure(const net::Request& request, const net::TransportError& error) {
  if (error.kind == net::TransportErrorKind::invalid_request) {
    // Refused before anything was sent (a URL that does not parse): as a request that was never built.
    log::warn(fmt::format("app service unreachable: {}", error.detail));
    return ApiFailure{std::string(kUnreachable), std::nullopt};
  }
  // A timeout is left out even when the answer had begun, so it falls through to the log line and
  // the timeout sentence below.
  if (error.answer_started && error.kind != net::TransportErrorKind::timeout) {
    // The head arrived but the body broke off: the client's own description, nothing logged.
    return ApiFailure{error.detail, std::nullopt};
  }
  log_api_request(net::method_name(request.method), log_path(request.url), std::nullopt, std::nullopt);
  return ApiFailure{unreachable_text(error, std::chrono::duration_cast<std::chrono::seconds>(request.timeout)),
                    std::nullopt};
}

}  // namespace

ApiFailure failed_answer(const net::Request& request, const net::Response& answer) {
  const int status = answer.status;
  // The id goes into both the log and the user's sentence, so a value with control or non-ASCII
  // bytes is dropped first.
  auto request_id = visible_header(answer.headers, "X-Request-Id");
  // Whatever answers may send an id of any length; a real one is far shorter.
  if (request_id) request_id = capped_error_message(*request_id, kRequestIdCharLimit);
  log_api_request(net::method_name(request.method), log_path(request.url), status, request_id);
  // The body may hold any bytes, so it is made valid UTF-8 before it is read as an error answer.
  // The status is kept in the failure too; get_optional_as needs it to tell a 404 from other
  // errors.
  std::string message =
      with_request_reference(http_error_text(text::utf8_lossy(answer.body), status), status, request_id);
  return ApiFailure{std::move(message), static_cast<std::uint16_t>(status)};
}

// One send with no retry and no look at the status: a 404 or 500 comes back as a normal Response
// for the caller to judge.
ApiResult<net::Response> send_app_request_once(AppRequest& built) {
  if (auto refused = ready_to_send(built)) return std::unexpected(std::move(*refused));
  const Seams s = copy_seams();
  auto answer = s.transport->send(built.request);
  if (!answer) return std::unexpected(transport_failure(built.request, answer.error()));
  return std::move(*answer);
}

ApiResult<PaddedBuffer> send_app_request_raw(AppRequest built) {
  if (auto refused = ready_to_send(built)) return std::unexpected(std::move(*refused));
  const Seams s = copy_seams();
  const net::Request& request = built.request;

  net::TransportResult<net::Response> answer;
  // Ends on an answer that retry_delay does not want repeated. Answers that are retried leave no
  // request log line; only a final failing one is logged, by failed_answer.
  for (int retry = 0;; ++retry) {
    answer = s.transport->send(request);
    // A transport failure is not retried, even for a GET; only a received 429 or 503 is.
    if (!answer) break;
    if (!is_retryable_method(request.method)) break;
    const auto retry_after = visible_header(answer->headers, "Retry-After");
    const auto wait = retry_delay(request.method, answer->status, retry_after, retry, s.random_unit());
    if (!wait) break;
    s.sleep(*wait);
  }

  if (!answer) return std::unexpected(transport_failure(request, answer.error()));
  // Redirects count as failures here too, as only 200 to 299 passes.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(failed_answer(request, *answer));
  return std::move(answer->body);
}

// Decides by the address alone. https passes for any host; plain http passes only for a loopback
// host while the app's own base URL is a local platform too. A user name or password in the
// address, or an empty host, refuses it under either scheme.
bool is_signed_upload_address(const net::UrlParts& parts) {
  if (parts.has_credentials || parts.host.empty()) return false;
  if (parts.scheme == "https") return true;
  // A local platform hands out addresses of its own, on loopback, over plain http.
  if (parts.scheme != "http" || !net::is_loopback_host(parts.host)) return false;
  const auto base = context::app_api_base_url();
  return base && net::is_local_platform(*base);
}

// Sends to an address outside the app service, so the request is built by hand: no bearer token
// and no app headers go with it.
Result<void> upload_to_file_store(std::string bytes, std::string_view url, std::string_view content_type) {
  static constexpr std::string_view kNotThrough =
      "The upload didn't go through — check your connection and try again.";
  net::Request request;
  request.method = net::Method::put;
  request.url = std::string(url);
  request.timeout = kLongRequestTimeout;
  request.headers.add("Content-Type", std::string(content_type));
  // Has to come before the move below, after which bytes no longer tells whether there was
  // anything to send.
  if (bytes.empty()) request.headers.add("Content-Length", "0");
  request.body = std::move(bytes);
  std::optional<std::string> refused;
  if (holds_line_break(content_type)) refused = "the content type holds a line break";
  auto parts = net::parse_url(request.url);
  // Keeps the first reason found. Once the block below is passed, parts is known to hold a value,
  // which the address check relies on.
  if (!refused && !parts) refused = parts.error().message;
  if (refused) {
    log::warn(fmt::format("file store unreachable: {}", *refused));
    return fail(std::string(kNotThrough));
  }
  if (!is_signed_upload_address(*parts)) return fail(std::string(kUnsafeUploadAddress));
  const Seams s = copy_seams();
  // Sent once; a failed upload is left to the user to repeat.
  auto answer = s.transport->send(request);
  if (!answer) {
    log::warn(fmt::format("file store unreachable: {}", answer.error().detail));
    return fail(std::string(kNotThrough));
  }
  if (answer->status < 200 || answer->status > 299)
    return fail(fmt::format("The upload was refused (HTTP {}).", answer->status));
  return {};
}

}  // namespace vantrel::api
