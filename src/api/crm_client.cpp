/*
 * Turns a method, path and token into a CRM request, sends it once through the shared transport,
 * and reduces the outcome to body text or a CrmFailure. The failure keeps the log detail apart
 * from the cleaned server message and the status, and crm_http_error_text later chooses the user's
 * sentence from those three. A failure without a status is one where no HTTP answer was judged,
 * and its own text may reach the user.
 */
#include "api/crm_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "api/app_request.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"

namespace vantrel::api {

namespace {

// With neither status nor server message set, crm_http_error_text returns these words unchanged,
// so they must read well to a user.
CrmFailure transport_failure(const net::TransportError& error) {
  if (error.kind == net::TransportErrorKind::timeout) {
    return crm_failure("The CRM did not respond. Check your connection and try again.");
  }
  return crm_failure(fmt::format("Network error: {}", error.detail));
}

}  // namespace

net::Request build_crm_request(std::string_view base, net::Method method, std::string_view path,
                               std::optional<std::string_view> token) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  net::Request request;
  request.method = method;
  // Slashes ending the base are gone by here, so a path without a leading slash joins with exactly
  // one.
  request.url = fmt::format("{}/{}", base, path);
  request.timeout = kCrmTimeout;
  request.max_error_body_bytes = kErrorBodyByteLimit;
  request.headers.add("Content-Type", "application/json");
  if (token) request.headers.add("Authorization", fmt::format("Bearer {}", *token));
  return request;
}

net::Request build_crm_request(net::Method method, std::string_view path,
                               std::optional<std::string_view> token) {
  return build_crm_request(context::crm_url(), method, path, token);
}

CrmResult<std::string> crm_send_text(net::Request request) {
  // An empty string counts as no body. The token refresh sends "{}" and so keeps its Content-Type.
  if (net::method_sends_body(request.method) && (!request.body || request.body->empty())) {
    request.body.reset();
    request.headers.remove("Content-Type");
    request.headers.set("Content-Length", "0");
  }
  auto answer = seams().transport->send(request);
  if (!answer) return std::unexpected(transport_failure(answer.error()));
  std::string body = text::utf8_lossy(answer->body);
  // A redirect status that reaches this point is a failure too. The log detail holds at most 300
  // characters, while the message is looked for in the whole body received.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        CrmFailure{fmt::format("HTTP {}: {}", answer->status, vantrel::text::first_characters(body, 300)),
                   crm_error_body_message(body), static_cast<std::uint16_t>(answer->status)});
  }
  return body;
}

std::optional<std::string> crm_error_body_message(std::string_view body) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  // Two shapes are understood: "error" as a string, or as an object with a string "message".
  auto error = value->find("error");
  if (error == value->end()) return std::nullopt;
  std::string candidate;
  if (error->is_string()) {
    candidate = error->get<std::string>();
  } else if (error->is_object()) {
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    candidate = message->get<std::string>();
  } else {
    return std::nullopt;
  }
  std::string_view text = vantrel::text::trim_white_space(candidate);
  // The prefix goes before the generic check, so the prefix followed by " Forbidden" is also
  // recognised as generic and yields none.
  if (text.starts_with(kCrmMessagePrefix))
    text = vantrel::text::trim_white_space(text.substr(kCrmMessagePrefix.size()));
  if (text.empty()) return std::nullopt;
  // The lowered copy serves only the comparison, and the returned text keeps its case. Only a
  // whole match is dropped: "Forbidden for guests" stays.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  static constexpr std::array<std::string_view, 5> kGeneric = {"unauthorized", "forbidden", "bad request",
                                                               "internal server error", "error"};
  if (std::find(kGeneric.begin(), kGeneric.end(), lower) != kGeneric.end()) return std::nullopt;
  return capped_error_message(text);
}

std::string crm_http_error_text(const CrmFailure& failure) {
  if (!failure.status) return failure.server_message ? *failure.server_message : failure.text;
  std::string sentence;
  if (failure.server_message) {
    sentence = *failure.server_message;
  } else if (*failure.status == 403) {
    sentence = "The CRM refused this request. This account may not hold the permission it needs.";
  } else if (*failure.status == 404) {
    sentence = "The CRM does not have this endpoint. This build may be pointed at the wrong server.";
  } else {
    sentence = "The CRM could not complete this request.";
  }
  // A 409 with the message "Name taken" reads "Name taken (HTTP 409)".
  return fmt::format("{} (HTTP {})", sentence, *failure.status);
}

CrmResult<Json> crm_send_change(net::Request request) {
  auto answer = crm_send_text(std::move(request));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Blank text is not JSON, so it must be accepted before the decode.
  if (vantrel::text::trim_white_space(*answer).empty()) return Json(nullptr);
  if (auto decoded = crm_decode<Json>(*answer); !decoded) return std::unexpected(std::move(decoded.error()));
  return Json(nullptr);
}

}  // namespace vantrel::api
