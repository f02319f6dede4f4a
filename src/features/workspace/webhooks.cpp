/*
 * Carries the webhook commands: each sends one request to the platform and turns the answer into
 * interface rows, or for a deletion and a test returns what api::confirm gives. The body builders
 * send no requests and report no errors. Creation fills in its basic fields with defaults, an
 * update sends just what the patch names, and both share one builder for the auth part.
 */
#include "features/workspace/webhooks.hpp"

#include <string>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/json/values.hpp"
#include "features/workspace/webhook_records.hpp"
#include "features/workspace/webhook_views.hpp"

namespace vantrel::features::workspace {

namespace {

using api::Method;
using shell::App;

using json::member;

// A value that is no string gives "" just as a missing one does, so callers cannot tell the two
// apart.
std::string text_or_empty(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

Route webhook_route(const std::string& id) {
  return route("v1/webhooks/{}", route_id("webhook", id));
}

Result<WebhookListView> webhooks(App& app) {
  auto desk = api::get<AppWebhookDesk>(app, route("v1/webhooks"));
  if (!desk) return fail(std::move(desk.error().message));
  return webhook_list_view(*desk);
}

Result<IssuedWebhookView> create_webhook(Json fields, App& app) {
  auto issued =
      api::read_data<IssuedWebhook>(app, Method::post, route("v1/webhooks"), webhook_create_body(fields));
  if (!issued) return fail(std::move(issued.error().message));
  return issued_webhook_view(*issued);
}

Result<WebhookView> update_webhook(std::string id, Json patch, App& app) {
  // The row that comes back has no secret, as AppWebhook has no field for one.
  auto hook = api::read_data<AppWebhook>(app, Method::patch, webhook_route(id), webhook_update_body(patch));
  if (!hook) return fail(std::move(hook.error().message));
  return webhook_view(*hook);
}

Result<Json> delete_webhook(std::string id, App& app) {
  return api::confirm(app, Method::del, webhook_route(id));
}

Result<IssuedWebhookView> rotate_webhook_secret(std::string id, App& app) {
  // The id in the route says which webhook is meant, so the body is an empty object.
  auto issued = api::read_data<IssuedWebhook>(
      app, Method::post, route("v1/webhooks/{}/rotate", route_id("webhook", id)), Json::object());
  if (!issued) return fail(std::move(issued.error().message));
  return issued_webhook_view(*issued);
}

Result<std::vector<WebhookDeliveryView>> webhook_deliveries(std::string id, App& app) {
  auto rows = api::get<DeliveryRows>(app, route("v1/webhooks/{}/deliveries", route_id("webhook", id)));
  if (!rows) return fail(std::move(rows.error().message));
  std::vector<WebhookDeliveryView> out;
  out.reserve(rows->deliveries.size());
  for (const auto& delivery : rows->deliveries) out.push_back(webhook_delivery_view(delivery));
  return out;
}

Result<Json> test_webhook(std::string id, App& app) {
  return api::confirm(app, Method::post, route("v1/webhooks/{}/test", route_id("webhook", id)), Json::object());
}

}  // namespace

// A credential or header name without a string auth_type is dropped with the rest.
// {"auth_type":"bearer","auth_value":"x"} gives {"kind":"bearer","credential":"x"}; the header
// name is left out, not sent empty.
std::optional<Json> webhook_auth_from_fields(const Json& fields) {
  const Json* kind = member(fields, "auth_type");
  if (!kind || !kind->is_string()) return std::nullopt;
  Json auth = {{"kind", *kind}};
  if (const Json* credential = member(fields, "auth_value"); credential && credential->is_string()) {
    auth["credential"] = *credential;
  }
  if (const Json* header = member(fields, "auth_header_name"); header && header->is_string()) {
    auth["headerName"] = *header;
  }
  return auth;
}

Json webhook_create_body(const Json& fields) {
  Json events = Json::array();
  if (const Json* given = member(fields, "event_types"); given && given->is_array()) {
    // Elements are filtered one by one, so ["a", 5, "b"] becomes ["a", "b"] and the order stays.
    for (const auto& event : *given)
      if (event.is_string()) events.push_back(event);
  }
  // A missing name or url goes out as "" and is not refused here.
  Json body = {{"name", text_or_empty(fields, "name")},
               {"description", text_or_empty(fields, "description")},
               {"url", text_or_empty(fields, "endpoint_url")},
               {"events", std::move(events)}};
  if (auto auth = webhook_auth_from_fields(fields)) body["auth"] = std::move(*auth);
  return body;
}

Json webhook_update_body(const Json& patch) {
  // The patch's key on the left, the body's key on the right. Values are not checked for their
  // type, and the event list is not filtered as it is in creation.
  static constexpr std::pair<const char*, const char*> kCopied[] = {
      {"name", "name"}, {"description", "description"}, {"endpoint_url", "url"}, {"event_types", "events"}};
  Json body = Json::object();
  for (const auto& [from, to] : kCopied) {
    if (const Json* value = member(patch, from)) body[to] = *value;
  }
  // True becomes "active" and false "paused"; a value of another type sends no status at all.
  if (const Json* active = member(patch, "is_active"); active && active->is_boolean()) {
    body["status"] = active->get<bool>() ? "active" : "paused";
  }
  if (auto auth = webhook_auth_from_fields(patch)) body["auth"] = std::move(*auth);
  return body;
}

// Each entry lists the argument names in the order of its function's parameters, so a changed
// signature needs its list changed too.
void register_webhook_commands(shell::CommandTable& t) {
  t.async("webhooks", webhooks, {"app"});
  t.async("create_webhook", create_webhook, {"fields", "app"});
  t.async("update_webhook", update_webhook, {"id", "patch", "app"});
  t.async("delete_webhook", delete_webhook, {"id", "app"});
  t.async("rotate_webhook_secret", rotate_webhook_secret, {"id", "app"});
  t.async("webhook_deliveries", webhook_deliveries, {"id", "app"});
  t.async("test_webhook", test_webhook, {"id", "app"});
}

}  // namespace vantrel::features::workspace
