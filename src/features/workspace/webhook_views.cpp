/*
 * Maps the platform's webhook records onto interface rows, making no requests and reporting no
 * errors. The list and issued views both build on webhook_view, so a change there reaches them
 * too.
 */
#include "features/workspace/webhook_views.hpp"

namespace vantrel::features::workspace {

WebhookView webhook_view(const AppWebhook& hook) {
  WebhookView v;
  v.id = hook.id;
  v.name = hook.name;
  v.endpoint_url = hook.url;
  v.event_types = hook.events;
  v.auth_type = hook.auth_kind.empty() ? std::string("none") : hook.auth_kind;
  v.auth_header_name = hook.auth_header_name.value_or(std::string());
  // Judged by the kind alone: no credential comes with the record.
  v.credential_set = !hook.auth_kind.empty() && hook.auth_kind != "none";
  v.is_active = hook.status == "active";
  v.description = hook.description;
  v.created_at = hook.created_at;
  v.updated_at = hook.updated_at;
  return v;
}

WebhookListView webhook_list_view(const AppWebhookDesk& desk) {
  WebhookListView v;
  v.webhooks.reserve(desk.webhooks.size());
  for (const auto& hook : desk.webhooks) v.webhooks.push_back(webhook_view(hook));
  v.auth_kinds = desk.auth_kinds;
  return v;
}

IssuedWebhookView issued_webhook_view(const IssuedWebhook& issued) {
  return IssuedWebhookView{webhook_view(issued.webhook), issued.secret};
}

WebhookDeliveryView webhook_delivery_view(const AppWebhookDelivery& d) {
  WebhookDeliveryView v;
  const bool delivered = d.outcome == "delivered";
  v.id = std::to_string(d.id);
  v.event_type = d.event;
  if (d.response_status > 0) v.http_status_code = static_cast<int64_t>(d.response_status);
  v.status = delivered ? "delivered" : "failed";
  // A failure without error text shows its outcome instead: outcome "timeout" with an empty error
  // gives the message "timeout".
  v.error_message = !delivered && d.error.empty() ? d.outcome : d.error;
  v.attempt_number = static_cast<int64_t>(d.attempt);
  // Left unset for a failure, while created_at takes the same time either way.
  if (delivered) v.delivered_at = d.at;
  v.created_at = d.at;
  return v;
}

}  // namespace vantrel::features::workspace
