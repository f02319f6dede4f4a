/*
 * Pairs each plain row struct with a VANTREL_RECORD entry that gives its fields their JSON names,
 * and declares the functions that fill the rows. The webhook row is the building block: the list
 * holds many, and the issued view holds one beside its secret. A new field needs its entry in the
 * macro and its assignment in the mapping function as well.
 */
#pragma once

// The webhook rows the interface sees: snake_case, written only, built from the platform's webhook
// records (webhook_records.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/workspace/webhook_records.hpp"
#include "records/engine.hpp"

namespace vantrel::features::workspace {

struct WebhookView {
  std::string id;
  std::string name;
  std::string endpoint_url;
  std::vector<std::string> event_types;
  // webhook_view turns an empty kind into "none", so its rows have no empty value here.
  std::string auth_type;
  std::string auth_header_name;
  // True when the auth kind is neither empty nor "none".
  bool credential_set = false;
  bool is_active = false;
  std::string description;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};
VANTREL_RECORD(WebhookView, "WebhookView", field("id", &R::id), field("name", &R::name),
               field("endpoint_url", &R::endpoint_url), field("event_types", &R::event_types),
               field("auth_type", &R::auth_type), field("auth_header_name", &R::auth_header_name),
               field("credential_set", &R::credential_set), field("is_active", &R::is_active),
               field("description", &R::description), field("created_at", &R::created_at),
               field("updated_at", &R::updated_at))

struct WebhookListView {
  std::vector<WebhookView> webhooks;
  std::vector<std::string> auth_kinds;
};
VANTREL_RECORD(WebhookListView, "WebhookListView", field("webhooks", &R::webhooks),
               field("auth_kinds", &R::auth_kinds))

struct IssuedWebhookView {
  WebhookView webhook;
  std::string secret;
};
VANTREL_RECORD(IssuedWebhookView, "IssuedWebhookView", field("webhook", &R::webhook),
               field("secret", &R::secret))

struct WebhookDeliveryView {
  // A 64-bit number as decimal text, so a reader that keeps numbers as doubles loses no digits.
  std::string id;
  std::string event_type;
  // Unset rather than 0 when the endpoint gave no status.
  std::optional<int64_t> http_status_code;
  // Either "delivered" or "failed": every other outcome is folded into the second.
  std::string status;
  std::string error_message;
  int64_t attempt_number = 0;
  std::optional<std::string> delivered_at;
  std::optional<std::string> created_at;
};
VANTREL_RECORD(WebhookDeliveryView, "WebhookDeliveryView", field("id", &R::id),
               field("event_type", &R::event_type), field("http_status_code", &R::http_status_code),
               field("status", &R::status), field("error_message", &R::error_message),
               field("attempt_number", &R::attempt_number), field("delivered_at", &R::delivered_at),
               field("created_at", &R::created_at))

WebhookView webhook_view(const AppWebhook& hook);
WebhookListView webhook_list_view(const AppWebhookDesk& desk);
IssuedWebhookView issued_webhook_view(const IssuedWebhook& issued);
WebhookDeliveryView webhook_delivery_view(const AppWebhookDelivery& delivery);

}  // namespace vantrel::features::workspace
