#include "features/messaging/whatsapp_commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "api/app_request.hpp"
#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel::features::messaging {
namespace {

using net::is_success;

using conversations::WhatsAppStatus;

constexpr std::chrono::seconds kGatewayTimeout{20};
// The gateway answers with a session list, a short error or a QR image; nothing it sends legitimately
// comes near this, and a runaway body stops here instead of filling memory.
constexpr std::uint64_t kGatewayBodyCap = 8 * 1024 * 1024;

struct GatewayAnswer {
  int status = 0;
  std::string body;  // raw bytes; empty when the body could not be read
  std::optional<std::string> body_failure;
};

// One exchange with the gateway: no bearer, no app headers, no retry, no request log. The settings
// are read again for every request, and each request has a client of its own.
Result<GatewayAnswer> gateway_exchange(net::Method method, std::string_view path, const std::optional<Json>& body) {
  while (path.starts_with('/')) path.remove_prefix(1);
  net::Request request;
  request.method = method;
  request.url = fmt::format("{}/{}", conversations::waha_base_url(), path);
  request.timeout = kGatewayTimeout;
  if (auto key = conversations::waha_api_key()) request.headers.add("X-Api-Key", std::move(*key));
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = json::write(*body);
  }
  auto client = conversations::gateway_http_client();
  GatewayAnswer answer;
  bool head_seen = false;
  net::StreamHandlers handlers;
  handlers.max_body_bytes = kGatewayBodyCap;
  handlers.on_head = [&](const net::ResponseHead& head) {
    answer.status = head.status;
    head_seen = true;
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    answer.body.append(chunk);
    return true;
  };
  auto sent = client->send_streaming(request, handlers);
  if (!sent && !head_seen) return fail(fmt::format("Could not reach WhatsApp service: {}", sent.error().detail));
  if (!sent) {
    answer.body.clear();
    answer.body_failure = sent.error().detail;
  } else {
    answer.status = sent->status;
  }
  return answer;
}

std::string status_with_phrase(int status) {
  return fmt::format("{} {}", status, api::reason_phrase(status));
}

WhatsAppStatus default_session_status() {
  auto listed = gateway_exchange(net::Method::get, "api/sessions", std::nullopt);
  if (!listed) return WhatsAppStatus{};
  if (!is_success(listed->status)) return conversations::whatsapp_status_of(std::nullopt);
  auto rows = records::from_text<std::vector<conversations::SessionRow>>(text::utf8_lossy(listed->body));
  if (!rows) return conversations::whatsapp_status_of(std::nullopt);
  return conversations::whatsapp_status_of(conversations::find_default_session(std::move(*rows)));
}

}  // namespace

Result<WhatsAppStatus> whatsapp_status() {
  return default_session_status();
}

Result<WhatsAppStatus> whatsapp_connect() {
  const Json start = {{"name", std::string(conversations::kDefaultSession)}, {"start", true}};
  auto started = gateway_exchange(net::Method::post, "api/sessions", start);
  if (!started) return std::unexpected(std::move(started.error()));
  if (is_success(started->status) || started->status == 409 || started->status == 422) return default_session_status();
  if (auto message = conversations::gateway_error_message(text::utf8_lossy(started->body))) return fail(std::move(*message));
  return fail(fmt::format("WhatsApp service refused to start a session ({})", status_with_phrase(started->status)));
}

Result<Json> whatsapp_qr() {
  auto answer = gateway_exchange(net::Method::get, fmt::format("api/{}/auth/qr?format=image", conversations::kDefaultSession),
                                 std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status)) return Json();
  if (answer->body_failure) return fail(fmt::format("QR code did not arrive: {}", *answer->body_failure));
  const std::string& png = answer->body;
  // The PNG signature's first byte is not looked at: "PNG" at 1..3 and a body of at least 8 bytes.
  if (png.size() < 8 || png.compare(1, 3, "PNG") != 0) return Json();
  return Json("data:image/png;base64," + encode_base64(png));
}

Result<Json> whatsapp_disconnect() {
  auto answer = gateway_exchange(net::Method::post, fmt::format("api/sessions/{}/logout", conversations::kDefaultSession),
                                 std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (is_success(answer->status)) return Json();
  if (auto message = conversations::gateway_error_message(text::utf8_lossy(answer->body))) return fail(std::move(*message));
  return fail(fmt::format("Could not disconnect ({})", status_with_phrase(answer->status)));
}

}  // namespace vantrel::features::messaging
