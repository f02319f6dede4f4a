// An empty or blank 2xx answer where a `data` envelope or a record is expected, across the areas: it
// reads as null, which no envelope accepts, and the command fails with the JSON reader's message
// alone. The commands that word that case as an answer of the wrong shape keep the shape prefix.
#include <gtest/gtest.h>

#include <string>

#include "features/registry.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features {
namespace {

class EmptyAnswers : public testing::FeatureTest<register_all_commands> {};

constexpr const char* kReaderAlone = "invalid type: null, expected struct Data at line 1 column 4";
// The same fault read from the answer held as a value: a value has no line and column.
constexpr const char* kShapeOfValue = "unexpected response shape: invalid type: null, expected struct Data";
constexpr const char* kShapeOfText =
    "unexpected response shape: invalid type: null, expected struct Data at line 1 column 4";

TEST_F(EmptyAnswers, FailWithTheReadersMessageAloneUnlessTheCommandCallsThemAShapeError) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* answer;  // the 2xx body: empty or blank
    const char* sentence;
    // A read the command makes first, answered in full.
    const char* before_method = nullptr;
    const char* before_path = nullptr;
    const char* before_answer = nullptr;
  };
  const Case cases[] = {
      {"list_definitions", "{}", "GET", "/v1/definitions", "", kReaderAlone},
      {"list_boards", "{}", "GET", "/v1/boards", " \r\n\t", kReaderAlone},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", "", kReaderAlone},
      {"notifications_unread_count", "{}", "GET", "/v1/notifications/unread-count", "", kReaderAlone},
      {"webhooks", "{}", "GET", "/v1/webhooks", "  ", kReaderAlone},
      {"list_campaigns", "{}", "GET", "/v1/blasts", "", kReaderAlone},
      {"app_super_kyc_settings", "{}", "GET", "/v1/workspace/super-kyc", "", kReaderAlone},
      {"deal_ai_insights", R"({"id":"d1"})", "GET", "/v1/definitions/deals/rows/d1/ai/insights", "\n",
       kReaderAlone},
      {"automated_emails", "{}", "GET", "/v1/workspace/automated-emails", "", kReaderAlone},
      // A stored preference that is not a row in its envelope, an empty answer included, is a shape
      // error, on a read and on a write alike.
      {"facility_view_preferences", "{}", "GET", "/v1/workspace/preferences/setting:facility-views", "",
       kShapeOfText},
      {"save_global_email_signature", R"({"signature":"Kind regards"})", "PUT",
       "/v1/preferences/setting:email_signature", "", kShapeOfText},
      // The saved automated e-mails and a retarget's answer are read as values: null is no envelope.
      {"save_automated_emails", R"({"changes":{}})", "PUT", "/v1/workspace/automated-emails", "",
       kShapeOfValue, "GET", "/v1/workspace/automated-emails", R"({"data":{"emails":{}}})"},
      {"send_blast_retarget", R"({"id":5,"target":"failed"})", "POST", "/v1/sms-blasts/5/retarget-send", " ",
       kShapeOfValue},
  };
  for (const auto& c : cases) {
    if (c.before_method) fake.on(c.before_method, c.before_path).reply(200, c.before_answer);
    fake.on(c.method, c.path).reply(200, c.answer);
    fake.clear_requests();
    const testing::Answer answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.json, testing::sentence(c.sentence)) << c.command;
    EXPECT_EQ(fake.count(c.method, c.path), 1u) << c.command;
  }
}

}  // namespace
}  // namespace vantrel::features
