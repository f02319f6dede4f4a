#pragma once

// The platform's webhook answers, read strictly: each key has exactly one spelling, integers are whole
// JSON numbers of their width, null is taken only where a value is optional, and the first fault
// refuses the whole answer. Workspace administration builds its own rows from these.
//
//   auto desk = api::get<AppWebhookDesk>(app, route("v1/webhooks"));   // {"data": {...}}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::features::workspace {

struct AppWebhook {
  std::string id;
  std::string name;
  std::string url;
  std::vector<std::string> events;
  std::string status;  // exactly "active" marks an active webhook
  std::string description;
  std::string auth_kind;  // "" and "none" both mean no authentication
  std::optional<std::string> auth_header_name;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  friend bool operator==(const AppWebhook&, const AppWebhook&) = default;
};
VANTREL_RECORD(AppWebhook, "AppWebhook", field("id", &R::id), field("name", &R::name), field("url", &R::url),
               field("events", &R::events).or_default(), field("status", &R::status),
               field("description", &R::description).or_default(),
               field("authKind", &R::auth_kind).or_default(), field("authHeaderName", &R::auth_header_name),
               field("createdAt", &R::created_at), field("updatedAt", &R::updated_at))

struct AppWebhookDesk {
  std::vector<AppWebhook> webhooks;
  std::vector<std::string> auth_kinds;
};
VANTREL_RECORD(AppWebhookDesk, "AppWebhookDesk", field("webhooks", &R::webhooks).or_default(),
               field("authKinds", &R::auth_kinds).or_default())

// A webhook after it was created or its secret rotated. The secret is handed on once and kept nowhere.
struct IssuedWebhook {
  AppWebhook webhook;
  std::string secret;
};
VANTREL_RECORD(IssuedWebhook, "IssuedWebhook", field("webhook", &R::webhook), field("secret", &R::secret))

struct AppWebhookDelivery {
  int64_t id = 0;
  std::string event;
  int32_t attempt = 0;
  std::string outcome;          // exactly "delivered" marks a success
  int32_t response_status = 0;  // 0 or less: the endpoint gave no status
  std::string error;
  std::optional<std::string> at;
  friend bool operator==(const AppWebhookDelivery&, const AppWebhookDelivery&) = default;
};
VANTREL_RECORD(AppWebhookDelivery, "AppWebhookDelivery", field("id", &R::id), field("event", &R::event),
               field("attempt", &R::attempt).or_default(), field("outcome", &R::outcome),
               field("responseStatus", &R::response_status).or_default(),
               field("error", &R::error).or_default(), field("at", &R::at))

struct DeliveryRows {
  std::vector<AppWebhookDelivery> deliveries;
};
VANTREL_RECORD(DeliveryRows, "DeliveryRows", field("deliveries", &R::deliveries).or_default())

// Each reads the text of a whole answer, {"data": record}, and gives the record or the reader's
// message with its position.
Result<AppWebhookDesk> read_webhook_desk(std::string_view answer);
Result<AppWebhook> read_webhook(std::string_view answer);
Result<IssuedWebhook> read_issued_webhook(std::string_view answer);
Result<DeliveryRows> read_delivery_rows(std::string_view answer);

}  // namespace vantrel::features::workspace
