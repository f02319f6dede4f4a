#include "records/workspace.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "records/merchants.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

// The account area's webhook records, as far as the views use them.
struct Hook {
  std::string id = "h1", name = "Orders", url = "https://example.test/hook";
  std::vector<std::string> events{"deal.funded"};
  std::string status = "active", description = "d", auth_kind;
  std::optional<std::string> auth_header_name, created_at, updated_at;
};
struct Delivery {
  int64_t id = 9;
  std::string event = "deal.funded";
  int64_t attempt = 2;
  std::string outcome;
  int64_t response_status = 0;
  std::string error;
  std::optional<std::string> at = "t";
};

TEST(WebhookViews, FromThePlatformsWebhook) {
  struct Case {
    const char* auth_kind;
    const char* status;
    const char* auth_type;
    bool credential_set;
    bool active;
  };
  const Case cases[] = {
      {"", "active", "none", false, true},
      {"none", "active", "none", false, true},
      {"bearer", "paused", "bearer", true, false},
      {"NONE", "Active", "NONE", true, false},
  };
  for (const auto& c : cases) {
    Hook hook;
    hook.auth_kind = c.auth_kind;
    hook.status = c.status;
    const WebhookView v = webhook_view(hook);
    EXPECT_EQ(v.auth_type, c.auth_type) << c.auth_kind;
    EXPECT_EQ(v.credential_set, c.credential_set) << c.auth_kind;
    EXPECT_EQ(v.is_active, c.active) << c.status;
  }
  Hook hook;
  hook.auth_kind = "header";
  hook.auth_header_name = "X-Key";
  hook.created_at = "c";
  struct Issued {
    Hook webhook;
    std::string secret;
  };
  EXPECT_EQ(
      to_text(issued_webhook_view(Issued{hook, "s3cret"})),
      R"({"webhook":{"id":"h1","name":"Orders","endpoint_url":"https://example.test/hook","event_types":["deal.funded"],)"
      R"("auth_type":"header","auth_header_name":"X-Key","credential_set":true,"is_active":true,"description":"d",)"
      R"("created_at":"c","updated_at":null},"secret":"s3cret"})");
  struct Desk {
    std::vector<Hook> webhooks;
    std::vector<std::string> auth_kinds;
  };
  const WebhookListView list = webhook_list_view(Desk{{Hook{}, Hook{}}, {"none", "basic"}});
  EXPECT_EQ(list.webhooks.size(), 2u);
  EXPECT_EQ(list.webhooks[0].auth_header_name, "");
  EXPECT_EQ(to_text(list).substr(to_text(list).find("\"auth_kinds\"")), R"("auth_kinds":["none","basic"]})");
}

TEST(WebhookViews, Deliveries) {
  Delivery failed;
  failed.outcome = "timeout";
  EXPECT_EQ(
      to_text(webhook_delivery_view(failed)),
      R"({"id":"9","event_type":"deal.funded","http_status_code":null,"status":"failed","error_message":"timeout",)"
      R"("attempt_number":2,"delivered_at":null,"created_at":"t"})");
  Delivery refused;
  refused.outcome = "failed";
  refused.error = "HTTP 500";
  refused.response_status = 500;
  const WebhookDeliveryView r = webhook_delivery_view(refused);
  EXPECT_EQ(r.error_message, "HTTP 500");
  EXPECT_EQ(r.http_status_code, 500);
  Delivery delivered;
  delivered.outcome = "delivered";
  delivered.response_status = 200;
  const WebhookDeliveryView d = webhook_delivery_view(delivered);
  EXPECT_EQ(d.status, "delivered");
  EXPECT_EQ(d.error_message, "");
  EXPECT_EQ(d.delivered_at, "t");
  EXPECT_EQ(d.created_at, "t");
}

TEST(WorkspaceRecords, WrittenRows) {
  EXPECT_EQ(to_text(AgentDirectoryEntry{"a1", "Ann", "a@x", "admin"}),
            R"({"id":"a1","name":"Ann","email":"a@x","role":"admin"})");
  EXPECT_EQ(to_text(ConvertedFacility{"d9", ""}), R"({"id":"d9","name":""})");
}

TEST(WorkflowRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  const Case cases[] = {
      {R"({})", value_outcome<AppWorkflow>, "ok"},
      {R"({"definition":null})", value_outcome<AppWorkflow>, "ok"},
      {R"({"name":null})", value_outcome<AppWorkflow>, "invalid type: null, expected a string"},
      {R"([1,"k","n","d","s",2,{},"u",9])", value_outcome<AppWorkflow>,
       "invalid length 9, expected fewer elements in array"},
      {R"({"other":1})", value_outcome<AppWorkflowList>, "ok"},
      {R"([])", value_outcome<AppWorkflowList>, "ok"},
      {R"({"workflows":[{"id":"1"}]})", value_outcome<AppWorkflowList>,
       "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
  auto w = from_value<AppWorkflow>(*json::parse(R"([4,"k","n","d","s",2,{"steps":[]}])"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->id, 4);
  EXPECT_EQ(json::write(w->definition), R"({"steps":[]})");
  EXPECT_EQ(w->updatedAt, "");
  EXPECT_TRUE(from_value<AppWorkflow>(*json::parse("{}"))->definition.is_null());
}

struct TestAssignment {
  std::optional<std::string> role;
  std::optional<int64_t> assignee_id;
};
VANTREL_RECORD(TestAssignment, "Assignment", field("role", &R::role), field("assignee_id", &R::assignee_id))
using Merchant = ServerMerchantOf<TestAssignment>;

TEST(ServerMerchant, ReadingRules) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"(["7","llc"])", "ok"},
      {R"({"is_active":null,"tags":null,"assignments":null})", "ok"},
      {R"({"is_active":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"assignments":[{"assignee_id":"4"}]})", "invalid type: string \"4\", expected i64"},
      {R"({"fico_score":true,"commission_rate":{}})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_outcome<Merchant>(c.text), c.outcome) << c.text;
  std::string too_long = "[";
  for (int i = 0; i < 75; ++i) too_long += i ? ",null" : "null";
  EXPECT_EQ(value_outcome<Merchant>(too_long + "]"), "invalid length 75, expected fewer elements in array");
  EXPECT_EQ(value_outcome<Merchant>(R"("m")"), "invalid type: string \"m\", expected struct ServerMerchant");
}

TEST(ServerMerchant, LenientNumbersAndDeclarationOrder) {
  auto m = from_value<Merchant>(*json::parse(
      R"({"id":"12","fico_score":" 712 ","commission_rate":"1.5","owner_1_ownership_pct":51,"is_active":null,)"
      R"("num_prior_fundings":2.9,"tags":["a"],"assignments":[{"role":"rep","assignee_id":3}],"city":"Austin"})"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->id, 12);
  EXPECT_EQ(m->fico_score, 712);
  EXPECT_EQ(m->commission_rate, 1.5);
  EXPECT_EQ(m->owner_1_ownership_pct, 51.0);
  EXPECT_EQ(m->num_prior_fundings, 2);
  EXPECT_FALSE(m->is_active);
  EXPECT_EQ(m->city, "Austin");
  ASSERT_TRUE(m->assignments);
  EXPECT_EQ((*m->assignments)[0].assignee_id, 3);
  // Position 27 of the array form is the first score.
  std::string positional = "[";
  for (int i = 0; i < 26; ++i) positional += "null,";
  auto by_position = from_value<Merchant>(*json::parse(positional + R"("640"])"));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->credit_score, 640);
  EXPECT_EQ(spec_of<Merchant>().size, 74u);
  EXPECT_EQ(spec_of<Merchant>().keys[73], "assignments");
}

}  // namespace
}  // namespace vantrel::records
