#pragma once

// The WhatsApp gateway: a separate HTTP service beside the client that keeps WhatsApp sessions. The
// client drives one of them, the session named "default". Here: where the gateway is and which key it
// wants (read from the environment on every call), the client that reaches it, its session records,
// and the status record the interface gets.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "records/engine.hpp"

namespace vantrel::features::conversations {

struct SessionMe {
  std::optional<std::string> id;
  std::optional<std::string> pushName;
};
VANTREL_RECORD(SessionMe, "SessionMe", field("id", &R::id), field("pushName", &R::pushName))

struct SessionRow {
  std::string name;
  std::optional<std::string> status;
  std::optional<SessionMe> me;
};
VANTREL_RECORD(SessionRow, "SessionRow", field("name", &R::name), field("status", &R::status),
               field("me", &R::me))

struct WhatsAppStatus {
  std::string status;
  std::string phone;
  std::string name;
  bool reachable = false;
};
VANTREL_RECORD(WhatsAppStatus, "WhatsAppStatus", field("status", &R::status), field("phone", &R::phone),
               field("name", &R::name), field("reachable", &R::reachable))

inline constexpr std::string_view kDefaultSession = "default";

// TARNWICK_WAHA_URL when set and not empty, else "http://127.0.0.1:3123"; trailing "/" removed.
std::string waha_base_url();
// TARNWICK_WAHA_KEY when set and not empty, as it stands.
std::optional<std::string> waha_api_key();
// A fresh client for one gateway request: no pooling between requests, nothing of the app service's.
std::unique_ptr<net::HttpClient> gateway_http_client();
// The first row named exactly "default".
std::optional<SessionRow> find_default_session(std::vector<SessionRow> rows);
// The gateway's own `message` when the body is a JSON object holding a non-empty text there.
std::optional<std::string> gateway_error_message(std::string_view body);
// "+" and the id's leading ASCII digits; "" when it does not start with a digit.
std::string phone_from_account_id(std::string_view id);
// The status record of a reachable gateway from its default session (none: empty texts).
WhatsAppStatus whatsapp_status_of(const std::optional<SessionRow>& session);

}  // namespace vantrel::features::conversations

VANTREL_RECORD_EXTERN(vantrel::features::conversations::SessionMe)
VANTREL_RECORD_EXTERN(vantrel::features::conversations::SessionRow)
VANTREL_RECORD_EXTERN(vantrel::features::conversations::WhatsAppStatus)
