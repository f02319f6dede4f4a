#pragma once

// Workspace administration and workflows: the webhook rows the interface sees (snake_case,
// written only), the agents directory, a converted facility, and the platform's workflows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

struct WebhookView {
  std::string id;
  std::string name;
  std::string endpoint_url;
  std::vector<std::string> event_types;
  std::string auth_type;
  std::string auth_header_name;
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
  std::string id;
  std::string event_type;
  std::optional<int64_t> http_status_code;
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

// The mappers take the account area's webhook records by their member names (`id`, `name`,
// `url`, `events`, `status`, `description`, `auth_kind`, `auth_header_name`, `created_at`,
// `updated_at`; a delivery's `id`, `event`, `attempt`, `outcome`, `response_status`, `error`, `at`).
template <class Webhook>
WebhookView webhook_view(const Webhook& hook) {
  WebhookView v;
  v.id = hook.id;
  v.name = hook.name;
  v.endpoint_url = hook.url;
  v.event_types = hook.events;
  v.auth_type = hook.auth_kind.empty() ? std::string("none") : std::string(hook.auth_kind);
  v.auth_header_name = hook.auth_header_name.value_or(std::string());
  v.credential_set = !hook.auth_kind.empty() && hook.auth_kind != "none";
  v.is_active = hook.status == "active";
  v.description = hook.description;
  v.created_at = hook.created_at;
  v.updated_at = hook.updated_at;
  return v;
}

template <class Desk>
WebhookListView webhook_list_view(const Desk& desk) {
  WebhookListView v;
  v.webhooks.reserve(desk.webhooks.size());
  for (const auto& hook : desk.webhooks) v.webhooks.push_back(webhook_view(hook));
  v.auth_kinds = desk.auth_kinds;
  return v;
}

template <class Issued>
IssuedWebhookView issued_webhook_view(const Issued& issued) {
  return IssuedWebhookView{webhook_view(issued.webhook), issued.secret};
}

template <class Delivery>
WebhookDeliveryView webhook_delivery_view(const Delivery& d) {
  WebhookDeliveryView v;
  const bool delivered = d.outcome == "delivered";
  v.id = std::to_string(d.id);
  v.event_type = d.event;
  if (d.response_status > 0) v.http_status_code = static_cast<int64_t>(d.response_status);
  v.status = delivered ? "delivered" : "failed";
  v.error_message = !delivered && d.error.empty() ? std::string(d.outcome) : std::string(d.error);
  v.attempt_number = static_cast<int64_t>(d.attempt);
  if (delivered) v.delivered_at = d.at;
  v.created_at = d.at;
  return v;
}

struct AgentDirectoryEntry {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
};
VANTREL_RECORD(AgentDirectoryEntry, "AgentDirectoryEntry", field("id", &R::id), field("name", &R::name),
               field("email", &R::email), field("role", &R::role))

struct ConvertedFacility {
  std::string id;
  std::string name;
};
VANTREL_RECORD(ConvertedFacility, "ConvertedFacility", field("id", &R::id), field("name", &R::name))

// `definition` is the workflow's step graph, kept as sent (null included).
struct AppWorkflow {
  int64_t id = 0;
  std::string key;
  std::string name;
  std::string description;
  std::string status;
  int64_t version = 0;
  Json definition;
  std::string updatedAt;
};
VANTREL_RECORD(AppWorkflow, "AppWorkflow", field("id", &R::id).or_default(),
               field("key", &R::key).or_default(), field("name", &R::name).or_default(),
               field("description", &R::description).or_default(), field("status", &R::status).or_default(),
               field("version", &R::version).or_default(), field("definition", &R::definition).or_default(),
               field("updatedAt", &R::updatedAt).or_default())

struct AppWorkflowList {
  std::vector<AppWorkflow> workflows;
};
VANTREL_RECORD(AppWorkflowList, "AppWorkflowList", field("workflows", &R::workflows).or_default())

}  // namespace vantrel::records
