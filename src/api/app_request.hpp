#pragma once

// The app-service request path below every command: the standard headers, the send with its retry of
// reads on 429 and 503, the request log line, the user's sentence for every failure, and the decoding
// of a successful answer. It knows nothing of the session: the caller hands in the bearer token.
//
// One process-wide net::HttpClient carries every request, so connections, DNS answers and TLS sessions
// are reused; what the platform sees of each request is the same as with a client per request.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/url_parts.hpp"
#include "records/engine.hpp"

namespace vantrel::api {

inline constexpr std::string_view kUnreachable = "Can't reach Vantrel — check your connection and try again.";
inline constexpr std::chrono::seconds kRequestTimeout{20};
inline constexpr std::chrono::seconds kLongRequestTimeout{300};

// Whatever answers at the service's address may send an error answer of any size. Only its first
// MiB is read, and a sentence taken from it keeps at most 1000 characters, so a failure can never
// turn into a sentence of hundreds of megabytes.
inline constexpr std::uint64_t kErrorBodyByteLimit = 1 << 20;
inline constexpr std::size_t kErrorMessageCharLimit = 1000;
// The X-Request-Id a 5xx sentence and the request's log line quote is cut to this many characters.
inline constexpr std::size_t kRequestIdCharLimit = 100;

// The failure of one app-service request: the user's sentence, and the status when the service
// answered outside 200 to 299.
struct ApiFailure {
  std::string message;
  std::optional<std::uint16_t> status;
};

template <class T>
using ApiResult = std::expected<T, ApiFailure>;

// --- Headers -----------------------------------------------------------------------------------

// The application's version for X-App-Version; the first call wins, later ones are ignored.
void set_app_version(std::string_view version);
std::optional<std::string> app_version();

// The undo group a request carries in X-Undo-Group: the text trimmed of white space, none when blank.
// It travels with the request as a value (RequestOptions), never through thread or task state, so a
// request another command sends meanwhile can never pick it up.
std::optional<std::string> undo_group_of(std::optional<std::string_view> group);

// X-App-Platform "windows", then X-App-Version once known, then X-Undo-Group when a group is given.
net::Headers app_headers(const std::optional<std::string>& undo_group = std::nullopt);
// For requests built elsewhere (the assistant's streams): appends app_headers(), nothing else.
void with_app_headers(net::Headers& headers);

// A request under construction: the built request, or the reason it could not be built, which only
// surfaces when it is sent (as an unreachable service).
struct AppRequest {
  net::Request request;
  std::optional<std::string> build_error;
};

// "{base}/{path}" with Content-Type "application/json", the standard headers, and the bearer when a
// token is given; an error answer's body is read up to kErrorBodyByteLimit. A header value holding CR
// or LF is refused (it would split the header).
AppRequest build_app_request(std::string_view base, net::Method method, std::string_view path,
                             std::optional<std::string_view> token,
                             const std::optional<std::string>& undo_group = std::nullopt);
// Compact JSON text as the body; a JSON null is a body too.
void attach_json(AppRequest& request, const Json& body);

// --- Retry -------------------------------------------------------------------------------------

bool is_retryable_method(net::Method method);
// The wait before resend number `retry` (0, 1, 2), or none when the request is not sent again.
std::optional<std::chrono::nanoseconds> retry_delay(net::Method method, int status,
                                                    std::optional<std::string_view> retry_after, int retry,
                                                    double r);

// --- Texts and the log -------------------------------------------------------------------------

// The text as it is when it holds at most `limit` characters; otherwise its first `limit` - 1 and "…".
std::string capped_error_message(std::string_view text, std::size_t limit = kErrorMessageCharLimit);
// The trimmed message of an error answer (each part capped), then " (reference {})" with its code.
std::optional<std::string> error_body_message(std::string_view body);
std::string http_error_text(std::string_view body, int status);
std::string with_request_reference(std::string text, int status,
                                   const std::optional<std::string>& request_id);
// "{method} {path} -> {status or unreachable}[ (request {id})]", INFO below 500, WARN otherwise.
void log_api_request(std::string_view method, std::string_view path, std::optional<int> status,
                     const std::optional<std::string>& request_id);
// The standard reason phrase, or "<unknown status code>".
std::string_view reason_phrase(int status);

// --- Sending -----------------------------------------------------------------------------------

// What the request path needs from the outside world; tests replace each part.
struct Seams {
  std::shared_ptr<net::Transport> transport;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<double()> random_unit;  // uniform in [0, 1)
};

// The idle connections the shared client keeps: one for every worker thread of the process (at least
// the client's own floor), so the connections a burst of commands opened are there for the next one.
std::size_t app_idle_connections();

// The process-wide seams: one shared HttpClient, the real sleep and a per-thread generator.
Seams& seams();
namespace testing {
// Replaces the parts given (a null part keeps the current one); reset() restores the real ones.
void set_seams(Seams replacement);
void reset_seams();
}  // namespace testing

// Sends with retry (GET and HEAD on 429 and 503) and turns every failure into the user's sentence and
// its log lines. A 2xx answer gives its body bytes unchanged.
ApiResult<PaddedBuffer> send_app_request_raw(AppRequest request);

// One send of a built request, never repeated whatever the answer: the answer at any status, or the
// sentence (and log line) of a request that got none. For callers that read a failed answer themselves.
ApiResult<net::Response> send_app_request_once(AppRequest& request);
// The log line of an answer outside 2xx, and the user's sentence for it (a 5xx with its reference).
ApiFailure failed_answer(const net::Request& request, const net::Response& answer);

// How an empty (or blank) 2xx body fails when T cannot be null: with the JSON reader's own text, or
// with the "unexpected response shape: " prefix that every other body that is not a T gets.
enum class BlankAnswer { reader_text, shape_error };

// Decodes a 2xx body as T: an empty (or blank) body reads as JSON null; a body that is not a T gives
// "unexpected response shape: {}" (the empty body's failure as `blank` says).
template <class T>
ApiResult<T> decode_answer(std::string_view body, BlankAnswer blank = BlankAnswer::reader_text) {
  const std::string text = vantrel::text::utf8_lossy(body);
  const bool is_blank = vantrel::text::trim_white_space(text).empty();
  auto value = records::from_text<T>(is_blank ? std::string_view("null") : std::string_view(text));
  if (value) return std::move(*value);
  if (is_blank && blank == BlankAnswer::reader_text)
    return std::unexpected(ApiFailure{std::move(value.error().message), std::nullopt});
  return std::unexpected(
      ApiFailure{fmt::format("unexpected response shape: {}", value.error().message), std::nullopt});
}

template <class T>
ApiResult<T> send_app_request(AppRequest request, BlankAnswer blank = BlankAnswer::reader_text) {
  auto body = send_app_request_raw(std::move(request));
  if (!body) return std::unexpected(std::move(body.error()));
  return decode_answer<T>(*body, blank);
}

inline constexpr std::string_view kUnsafeUploadAddress =
    "The service handed out an upload address that is not a plain https one, so the file was not sent.";

// True for an https address without a user name or password; plain http only to a loopback host while
// the app service itself is on loopback.
bool is_signed_upload_address(const net::UrlParts& parts);

// A PUT of the bytes to a signed file-store address: no app-service header, no bearer, 300 seconds,
// sent once. An address that is_signed_upload_address refuses gets no byte. Success, or the user's
// sentence.
Result<void> upload_to_file_store(std::string bytes, std::string_view url, std::string_view content_type);

}  // namespace vantrel::api
