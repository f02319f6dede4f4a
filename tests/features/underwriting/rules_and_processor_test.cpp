#include <gtest/gtest.h>

#include "features/underwriting/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::underwriting {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

class Underwriting : public vantrel::testing::FeatureTest<register_commands> {};

const RelayCase kRelays[] = {
    {"app_underwriting_rule_sets", "{}", "GET", "/v1/workspace/underwriting/rule-sets", "", nullptr, Gives::data},
    {"app_create_underwriting_rule_set", R"({"input":{"name":"A"}})", "POST", "/v1/workspace/underwriting/rule-sets",
     "", R"({"name":"A"})", Gives::data},
    {"app_create_underwriting_rule_set", R"({"input":null})", "POST", "/v1/workspace/underwriting/rule-sets", "",
     "null", Gives::data},
    {"app_update_underwriting_rule_set", R"({"setId":7,"patch":[1]})", "PATCH",
     "/v1/workspace/underwriting/rule-sets/7", "", "[1]", Gives::data},
    {"app_publish_underwriting_rule_set", R"({"setId":-3})", "POST",
     "/v1/workspace/underwriting/rule-sets/-3/publish", "", "{}", Gives::data},
    {"app_publish_underwriting_rule_set", R"({"setId":9223372036854775807})", "POST",
     "/v1/workspace/underwriting/rule-sets/9223372036854775807/publish", "", "{}", Gives::data},
    {"app_seed_underwriting_rule_set", "{}", "POST", "/v1/workspace/underwriting/rule-sets/seed", "", "{}",
     Gives::data},
    {"app_add_underwriting_rule", R"({"setId":1,"input":"x"})", "POST", "/v1/workspace/underwriting/rule-sets/1/rules",
     "", R"("x")", Gives::data},
    {"app_update_underwriting_rule", R"({"setId":1,"ruleId":2,"patch":{}})", "PATCH",
     "/v1/workspace/underwriting/rule-sets/1/rules/2", "", "{}", Gives::data},
    {"app_delete_underwriting_rule", R"({"setId":1,"ruleId":2})", "DELETE",
     "/v1/workspace/underwriting/rule-sets/1/rules/2", "", nullptr, Gives::null},
    {"app_underwriting_settings", "{}", "GET", "/v1/workspace/underwriting/settings", "", nullptr, Gives::data},
    {"app_save_underwriting_settings", R"({"autoEvaluate":false})", "PUT", "/v1/workspace/underwriting/settings", "",
     R"({"autoEvaluate":false})", Gives::data},
    // Row ids are encoded like every route value.
    {"app_evaluate_deal_rules", R"({"rowId":" 4/2 "})", "POST",
     "/v1/definitions/deals/rows/%204%2F2%20/underwriting/evaluate", "", "{}", Gives::data},
    {"app_deal_rule_evaluations", R"({"rowId":"42"})", "GET", "/v1/definitions/deals/rows/42/underwriting/evaluations",
     "", nullptr, Gives::data},
    {"app_deal_rule_evaluation", R"({"rowId":"42","evaluationId":-1})", "GET",
     "/v1/definitions/deals/rows/42/underwriting/evaluations/-1", "", nullptr, Gives::data},
    {"app_save_processor_criteria", R"({"criteria":5})", "PUT", "/v1/workspace/processor/criteria", "", "5"},
    {"app_save_processor_criteria", R"({"criteria":null})", "PUT", "/v1/workspace/processor/criteria", "", "null"},
    {"app_test_run_processor_criteria", R"({"draft":null})", "POST", "/v1/workspace/processor/criteria/test-run", "",
     nullptr},
    {"app_test_run_processor_criteria", "{}", "POST", "/v1/workspace/processor/criteria/test-run", "", nullptr},
    {"app_test_run_processor_criteria", R"({"draft":{}})", "POST", "/v1/workspace/processor/criteria/test-run", "",
     "{}"},
    {"app_add_processor_whitelist", R"({"kind":"domain","value":"","reason":" r "})", "POST",
     "/v1/workspace/processor/whitelist", "", R"({"kind":"domain","reason":" r ","value":""})"},
    {"app_remove_processor_whitelist", R"({"entryId":"a/b","reason":"Left the ISO \u00e9"})", "DELETE",
     "/v1/workspace/processor/whitelist/a%2Fb", "reason=Left%20the%20ISO%20%C3%A9", nullptr},
    {"app_remove_processor_whitelist", R"({"entryId":"e:1","reason":""})", "DELETE",
     "/v1/workspace/processor/whitelist/e%3A1", "reason=", nullptr},
    {"app_file_type_examples", R"({"documentType":"bank_statement"})", "GET",
     "/v1/workspace/processor/file-types/bank_statement/examples", "", nullptr},
    {"app_add_file_type_example",
     R"({"documentType":"my type","file":{"name":"a.pdf","contentBase64":"QQ==","extra":1}})", "POST",
     "/v1/workspace/processor/file-types/my%20type/examples", "",
     R"({"contentBase64":"QQ==","description":null,"name":"a.pdf"})"},
    {"app_add_file_type_example",
     R"({"documentType":"t","file":{"name":"a","contentBase64":"","description":"Bank"}})", "POST",
     "/v1/workspace/processor/file-types/t/examples", "", R"({"contentBase64":"","description":"Bank","name":"a"})"},
    {"app_remove_file_type_example", R"({"documentType":"t","exampleId":"x/y"})", "DELETE",
     "/v1/workspace/processor/file-types/t/examples/x%2Fy", "", nullptr},
    {"app_row_intake_review", R"({"key":"merchants","rowId":"42"})", "GET",
     "/v1/definitions/merchants/rows/42/intake-review", "", nullptr},
    {"app_decide_row_intake_change", R"({"key":"merchants","rowId":"42","changeId":"c1","accept":false})", "POST",
     "/v1/definitions/merchants/rows/42/intake-review/c1/reject", "", nullptr},
    {"app_decide_row_intake_change", R"({"key":"merchants","rowId":"42","changeId":"c 1","accept":true})", "POST",
     "/v1/definitions/merchants/rows/42/intake-review/c%201/accept", "", nullptr},
};

TEST_F(Underwriting, EachRelaySendsItsRequest) { expect_relays(kRelays); }

TEST_F(Underwriting, RefusesBeforeSending) {
  const Refusal cases[] = {
      {"app_publish_underwriting_rule_set", R"({"setId":3.5})",
       "invalid args `setId` for command `app_publish_underwriting_rule_set`: invalid type: floating point `3.5`, "
       "expected i64"},
      {"app_publish_underwriting_rule_set", R"({"setId":9223372036854775808})",
       "invalid args `setId` for command `app_publish_underwriting_rule_set`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"app_create_underwriting_rule_set", "{}",
       "invalid args `input` for command `app_create_underwriting_rule_set`: command "
       "app_create_underwriting_rule_set missing required key input"},
      {"app_evaluate_deal_rules", R"({"rowId":"  "})", "That row id is empty."},
      {"app_deal_rule_evaluation", R"({"rowId":"","evaluationId":1})", "That row id is empty."},
      {"app_remove_processor_whitelist", R"({"entryId":"","reason":"r"})", "That entry id is empty."},
      {"app_file_type_examples", R"({"documentType":" "})", "That file type key is empty."},
      {"app_remove_file_type_example", R"({"documentType":"t","exampleId":""})", "That example id is empty."},
      {"app_row_intake_review", R"({"key":"","rowId":"1"})", "That definition key is empty."},
      {"app_row_intake_review", R"({"key":"deals","rowId":""})", "That row id is empty."},
      {"app_decide_row_intake_change", R"({"key":"deals","rowId":"1","changeId":"\t","accept":true})",
       "That change id is empty."},
  };
  expect_refusals(cases);
}

TEST_F(Underwriting, ARuleDeleteAnswersNullWhateverThePlatformSaid) {
  fake.on("DELETE", "/v1/workspace/underwriting/rule-sets/1/rules/2").reply(200, R"({"data":5})");
  EXPECT_EQ(call("app_delete_underwriting_rule", R"({"setId":1,"ruleId":2})").json, "null");
  fake.on("DELETE", "/v1/workspace/underwriting/rule-sets/1/rules/2").reply(200, "<html>");
  EXPECT_FALSE(call("app_delete_underwriting_rule", R"({"setId":1,"ruleId":2})").ok);
}

TEST_F(Underwriting, PayloadIsTheDataMemberOrTheWholeAnswer) {
  fake.on("POST", "/v1/workspace/underwriting/rule-sets/-3/publish").reply(200, R"({"data":{"id":1},"pagination":{}})");
  EXPECT_EQ(call("app_publish_underwriting_rule_set", R"({"setId":-3})").json, R"({"id":1})");
  fake.on("GET", "/v1/workspace/underwriting/settings").reply(200, R"([{"data":1}])");
  EXPECT_EQ(call("app_underwriting_settings").json, R"([{"data":1}])");
  fake.on("GET", "/v1/workspace/underwriting/settings").reply(200, R"({"data":null,"x":1})");
  EXPECT_EQ(call("app_underwriting_settings").json, "null");
}

TEST_F(Underwriting, ABusyTestRunIsSentOnce) {
  fake.on("POST", "/v1/workspace/processor/criteria/test-run").reply(503);
  const Answer answer = call("app_test_run_processor_criteria", R"({"draft":null})");
  EXPECT_EQ(answer.json, "\"Vantrel is busy right now (HTTP 503) — try again in a moment.\"");
  EXPECT_EQ(fake.count("POST", "/v1/workspace/processor/criteria/test-run"), 1u);
}

}  // namespace
}  // namespace vantrel::features::underwriting
