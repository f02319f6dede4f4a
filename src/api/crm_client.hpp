#pragma once

// The CRM API: its own base URL and bearer tokens, a 30-second limit, one send per request (no retry,
// no request log), and its own sentences for the user. Requests share the process-wide HTTP client
// of the app-service path, so connections are reused; the CRM sees the same requests either way.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "net/http_client.hpp"
#include "records/engine.hpp"

namespace vantrel::api {

inline constexpr std::chrono::seconds kCrmTimeout{30};
// The CRM puts its name before some of its error messages; it is dropped from what the user reads.
inline constexpr std::string_view kCrmMessagePrefix = "Tarnwick Core:";
static_assert(kCrmMessagePrefix.size() == 14);

struct CrmFailure {
  // The detail: what the log receives ("HTTP 500: <start of the body>", "Network error: ...").
  std::string text;
  std::optional<std::string> server_message;
  std::optional<std::uint16_t> status;
};

template <class T>
using CrmResult = std::expected<T, CrmFailure>;

inline CrmFailure crm_failure(std::string text) {
  return CrmFailure{std::move(text), std::nullopt, std::nullopt};
}

// "{base}/{path}" with Content-Type "application/json" and the bearer when given; no app-service header.
// An error answer's body is read up to the same limit as the app service's.
net::Request build_crm_request(std::string_view base, net::Method method, std::string_view path,
                               std::optional<std::string_view> token);
// The CRM base URL from the environment (or the built-in one).
net::Request build_crm_request(net::Method method, std::string_view path,
                               std::optional<std::string_view> token);

// Sends once; a 2xx answer gives its body as text (ill-formed UTF-8 replaced), anything else a failure.
CrmResult<std::string> crm_send_text(net::Request request);

// A 2xx body read as T: "bad response: not JSON" when it is not JSON at all, else "unexpected
// response shape: {}" with the reader's text.
template <class T>
CrmResult<T> crm_decode(std::string_view body) {
  auto typed = records::from_text<T>(body);
  if (typed) return std::move(*typed);
  if (!json::parse(body)) return std::unexpected(crm_failure("bad response: not JSON"));
  return std::unexpected(crm_failure(fmt::format("unexpected response shape: {}", typed.error().message)));
}

template <class T>
CrmResult<T> crm_send_as(net::Request request) {
  auto body = crm_send_text(std::move(request));
  if (!body) return std::unexpected(std::move(body.error()));
  return crm_decode<T>(*body);
}

inline CrmResult<Json> crm_send_json(net::Request request) {
  return crm_send_as<Json>(std::move(request));
}

// A change whose reply is null: an answer without a body (204 No Content, or an empty 200) is an
// acceptance too, a body that is there must still be JSON, and its content is dropped.
CrmResult<Json> crm_send_change(net::Request request);

// The cleaned message of a CRM error body (capped as the app service's are), or none for a generic
// phrase or no message at all.
std::optional<std::string> crm_error_body_message(std::string_view body);
// The one sentence the user reads for a failure.
std::string crm_http_error_text(const CrmFailure& failure);

}  // namespace vantrel::api
