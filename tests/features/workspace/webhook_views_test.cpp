/*
 * Checks how webhook records become views, with renamed members, derived flags, and nulls where a
 * value is absent. Two builders supply a base record, and each test changes only the members its
 * case is about. Single fields are compared where one rule matters, and the written JSON where
 * names, order and nulls matter together.
 */
#include "features/workspace/webhook_views.hpp"

#include <gtest/gtest.h>

namespace vantrel::features::workspace {
namespace {

using records::to_text;

// Leaves the auth kind, header name and creation time unset, so cases start from the defaults.
AppWebhook sample_hook() {
  AppWebhook hook;
  hook.id = "h1";
  hook.name = "Orders";
  hook.url = "https://example.test/hook";
  hook.events = {"deal.funded"};
  hook.status = "active";
  hook.description = "d";
  return hook;
}

// Leaves the outcome, error and response status unset; each case has to set its outcome.
AppWebhookDelivery sample_delivery() {
  AppWebhookDelivery d;
  d.id = 9;
  d.event = "deal.funded";
  d.attempt = 2;
  d.at = "t";
  return d;
}

TEST(WebhookViews, FromThePlatformsWebhook) {
  struct Case {
    const char* auth_kind;
    const char* status;
    const char* auth_type;
    bool credential_set;
    bool active;
  };
  // An empty auth kind becomes `none`. A credential counts as set for any other tested kind, and
  // matching is exact, so `NONE` counts as one and `Active` is not active.
  const Case cases[] = {
      {"", "active", "none", false, true},
      {"none", "active", "none", false, true},
      {"bearer", "paused", "bearer", true, false},
      {"NONE", "Active", "NONE", true, false},
  };
  for (const auto& c : cases) {
    AppWebhook hook = sample_hook();
    hook.auth_kind = c.auth_kind;
    hook.status = c.status;
    const WebhookView v = webhook_view(hook);
    EXPECT_EQ(v.auth_type, c.auth_type) << c.auth_kind;
    EXPECT_EQ(v.credential_set, c.credential_set) << c.auth_kind;
    EXPECT_EQ(v.is_active, c.active) << c.status;
  }
  AppWebhook hook = sample_hook();
  hook.auth_kind = "header";
  hook.auth_header_name = "X-Key";
  hook.created_at = "c";
  // `updated_at` stays null although `created_at` is set; the one does not stand in for the other.
  EXPECT_EQ(
      to_text(issued_webhook_view(IssuedWebhook{hook, "s3cret"})),
      R"({"webhook":{"id":"h1","name":"Orders","endpoint_url":"https://example.test/hook","event_types":["deal.funded"],)"
      R"("auth_type":"header","auth_header_name":"X-Key","credential_set":true,"is_active":true,"description":"d",)"
      R"("created_at":"c","updated_at":null},"secret":"s3cret"})");
  const WebhookListView list =
      webhook_list_view(AppWebhookDesk{{sample_hook(), sample_hook()}, {"none", "basic"}});
  EXPECT_EQ(list.webhooks.size(), 2u);
  // An unset header name becomes empty text in the view.
  EXPECT_EQ(list.webhooks[0].auth_header_name, "");
  EXPECT_EQ(to_text(list).substr(to_text(list).find("\"auth_kinds\"")), R"("auth_kinds":["none","basic"]})");
}

TEST(WebhookViews, Deliveries) {
  AppWebhookDelivery failed = sample_delivery();
  failed.outcome = "timeout";
  // `timeout` is not `delivered`, so the status is `failed` and, without an error text, the
  // outcome becomes the message. A response status of 0 is written as null, and the numeric id as
  // text.
  EXPECT_EQ(
      to_text(webhook_delivery_view(failed)),
      R"({"id":"9","event_type":"deal.funded","http_status_code":null,"status":"failed","error_message":"timeout",)"
      R"("attempt_number":2,"delivered_at":null,"created_at":"t"})");
  // When an error text is present, it is preferred over the outcome as the message.
  AppWebhookDelivery refused = sample_delivery();
  refused.outcome = "failed";
  refused.error = "HTTP 500";
  refused.response_status = 500;
  const WebhookDeliveryView r = webhook_delivery_view(refused);
  EXPECT_EQ(r.error_message, "HTTP 500");
  EXPECT_EQ(r.http_status_code, 500);
  AppWebhookDelivery delivered = sample_delivery();
  delivered.outcome = "delivered";
  delivered.response_status = 200;
  const WebhookDeliveryView d = webhook_delivery_view(delivered);
  EXPECT_EQ(d.status, "delivered");
  EXPECT_EQ(d.error_message, "");
  // A delivered attempt uses `at` for both times; the failed one above fills only `created_at`.
  EXPECT_EQ(d.delivered_at, "t");
  EXPECT_EQ(d.created_at, "t");
}

}  // namespace
}  // namespace vantrel::features::workspace
