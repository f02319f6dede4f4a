/*
 * Runs the credit, underwriting and processor commands against the fake platform and compares
 * routes, bodies and answers. Page fields in snake case with amounts in whole units are turned
 * into camel case with minor units on the way out, and turned back on the way in. Input that fails
 * a check is refused with a sentence before a request is made. The processor commands mostly pass
 * their values through, and a table covers them.
 */
#include <gtest/gtest.h>

#include <string>

#include "features/underwriting/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::underwriting {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::repeated;
using vantrel::testing::RelayCase;

// The sent() helper used below takes the command, its payload, the expected method and route, and
// optionally the reply and status. It gives back the request body first and the command's answer
// second.
class Credit : public vantrel::testing::FeatureTest<register_commands> {};

TEST_F(Credit, CreatesARecordInLedgerShape) {
  // The deal id is trimmed and moves into the route, so it is absent from the body. Null fields
  // and unknown ones such as foo are left out as well. An amount is multiplied by 100, 15000
  // becoming 1500000, and a plain date gains midnight UTC.
  auto [body, answer] =
      sent("create_credit_record",
           R"({"family":"decision","input":{"deal_id":" 88 ","decision_type":"approved","approved_amount":15000,)"
           R"("approved_term_days":120,"expires_at":"2025-02-01","internal_notes":null,"foo":1}})",
           "POST", "/v1/definitions/deals/rows/88/credit-records/decision",
           R"({"data":{"approvedAmountMinor":1500000,"memoType":"x"}})");
  EXPECT_EQ(body,
            R"({"approvedAmountMinor":1500000,"approvedTermMonths":120,"decisionType":"approved",)"
            R"("expiresAt":"2025-02-01T00:00:00Z"})");
  // The way back divides by 100, so 1500000 is 15000.0 again. For a decision memoType becomes
  // memo_type; only credit memos rename it to type.
  EXPECT_EQ(answer.json, R"({"approved_amount":15000.0,"memo_type":"x"})");

  EXPECT_EQ(sent("create_credit_record",
                 R"({"family":"business_research","input":{"name":"Acme","company_phone":"5551234567","deal_id":"7"}})",
                 "POST", "/v1/definitions/deals/rows/7/credit-records/business_research")
                .first,
            R"({"companyPhone":"5551234567","name":"Acme"})");
  // Deal ids are encoded like every route value.
  sent("list_deal_credit_records", R"({"family":"decision","dealId":" a/b "})", "GET",
       "/v1/definitions/deals/rows/a%2Fb/credit-records/decision");
}

// Many payloads break more than one rule, which fixes the order of the checks. A closed family is
// reported before an empty input or a blank deal id, and a missing memo title before the missing
// deal. In a transition the id comes first, then the length of the notes, then the action.
// Scorecard answers must be a list before the record id is looked at.
TEST_F(Credit, FirstFailuresSendNothing) {
  // Lengths are counted in characters, not bytes: 256 two-byte letters are one over the title
  // limit, and 4001 euro signs one over the limit for notes. A deal id given as a number counts as
  // missing, while a blank text gets its own sentence. An amount must be a number, so the text
  // "900" is refused.
  const Refusal cases[] = {
      {"create_credit_record", R"({"family":"risk_profile","input":{}})",
       "That part of the credit suite isn't available on this account yet."},
      {"create_credit_record", R"({"family":" decision","input":{}})",
       "That is not a record family the credit suite has."},
      {"create_credit_record", R"({"family":"credit_memo","input":{"type":"initial"}})",
       "The memo needs a title (up to 255 characters)."},
      {"create_credit_record",
       R"({"family":"credit_memo","input":{"deal_id":"1","title":")" + repeated("\xC3\xA9", 256) + "\"}}",
       "The memo needs a title (up to 255 characters)."},
      {"create_credit_record",
       R"({"family":"decision","input":{"deal_id":"1","decision_type":"counter_offer","counter_amount":"900"}})",
       "counter_amount must be an amount"},
      {"create_credit_record", R"({"family":"decision","input":{"deal_id":88,"decision_type":"pending"}})",
       "This record needs the deal it belongs to."},
      {"create_credit_record", R"({"family":"decision","input":{}})",
       "Nothing to send — no field this record takes was given."},
      {"create_credit_record", R"({"family":"decision","input":{"deal_id":"  ","decision_type":"pending"}})",
       "That deal id names no record."},
      {"delete_credit_record", R"({"family":"credit_memo","id":" 17"})",
       "That record id is not one this workspace could have issued."},
      {"delete_credit_record", R"({"family":"credit_memo","id":"+"})",
       "That record id is not one this workspace could have issued."},
      {"delete_credit_record", R"({"family":"credit_memo","id":"1_0"})",
       "That record id is not one this workspace could have issued."},
      {"delete_credit_record", R"({"family":"credit_memo","id":"9223372036854775808"})",
       "That record id is not one this workspace could have issued."},
      {"transition_credit_memo",
       R"({"id":"1","action":"bogus","notes":" )" + repeated("\xE2\x82\xAC", 4001) + " \"}",
       "Notes are capped at 4,000 characters."},
      {"transition_credit_memo", R"({"id":"1","action":"reject","notes":"  "})", "A rejection needs its reason."},
      {"transition_credit_memo", R"({"id":"1","action":"Approve"})", "That is not a memo transition this app has."},
      {"transition_credit_memo", R"({"id":"x","action":"bogus"})",
       "That record id is not one this workspace could have issued."},
      {"save_underwriting_criteria", R"({"id":"x","inputs":{}})", "Scorecard answers must be a list."},
      {"save_underwriting_criteria", R"({"id":"1","inputs":[{"amount":"12"}]})", "amount must be an amount"},
      {"deal_underwriting", R"({"dealId":" "})", "That deal id names no record."},
      {"update_underwriting", R"({"id":"1","patch":{"counter_amount":"x"}})", "counter_amount must be an amount"},
      {"list_credit_records", R"({"family":"decision"})",
       "That part of the credit suite isn't available on this account yet."},
      {"list_deal_credit_records", R"({"family":"risk_profile","dealId":" "})",
       "That part of the credit suite isn't available on this account yet."},
      {"app_remove_processor_alias", R"({"aliasId":""})", "That alias id is empty."},
      {"app_remove_processor_connection", R"({"mailbox":" "})", "That mailbox id is empty."},
      {"app_processor_send_as", R"({"mailbox":""})", "That mailbox id is empty."},
      {"app_file_result_changes", R"({"fileId":""})", "That file id is empty."},
      {"app_decide_file_result_change", R"({"fileId":"f","changeId":"","accept":true})", "That change id is empty."},
  };
  // Record ids are read strictly as signed 64-bit integers. A leading space, a lone plus sign, an
  // underscore or 9223372036854775808, one past the maximum, is refused, although deal ids are
  // trimmed.
  expect_refusals(cases);
}

TEST_F(Credit, DeletesAndTransitions) {
  // The id is parsed and written anew, so +0042 reaches the route as 42. The lowest 64-bit value
  // below is a valid id too and keeps its sign.
  auto [body, answer] = sent("delete_credit_record", R"({"family":"credit_memo","id":"+0042"})", "DELETE",
                             "/v1/definitions/deals/credit-records/credit_memo/42");
  EXPECT_EQ(answer.json, "null");
  sent("delete_credit_record", R"({"family":"decision","id":"-9223372036854775808"})", "DELETE",
       "/v1/definitions/deals/credit-records/decision/-9223372036854775808");

  // Notes are trimmed, and the action decides what becomes of them: approve sends them as notes,
  // reject sends them as reason, and submit leaves them out.
  auto [sent_body, memo] = sent("transition_credit_memo", R"({"id":"+0042","action":"approve","notes":"  Looks good  "})",
                                "POST", "/v1/definitions/deals/credit-memos/42/transition",
                                R"({"data":{"memoType":"x","recommendedAmountMinor":2500000}})");
  EXPECT_EQ(sent_body, R"({"action":"approve","notes":"Looks good"})");
  // The amount is 2500000 / 100, and memoType becomes type because the answer is a credit memo.
  EXPECT_EQ(memo.json, R"({"recommended_amount":25000.0,"type":"x"})");
  // Exactly at the limit: 4000 signs of three bytes each, 12000 bytes in all. The spaces around
  // them are trimmed and do not count.
  const std::string notes = repeated("\xE2\x82\xAC", 4000);
  EXPECT_EQ(sent("transition_credit_memo", R"({"id":"1","action":"reject","notes":"  )" + notes + "  \"}", "POST",
                 "/v1/definitions/deals/credit-memos/1/transition")
                .first,
            R"({"action":"reject","reason":")" + notes + "\"}");
  EXPECT_EQ(sent("transition_credit_memo", R"({"id":"1","action":"submit","notes":"x"})", "POST",
                 "/v1/definitions/deals/credit-memos/1/transition")
                .first,
            R"({"action":"submit"})");
}

TEST_F(Credit, Underwriting) {
  // On this read a 404 means the deal has no underwriting, so it is a successful null. Evaluating
  // a missing one, just below, is a failure, and with an empty reply the status line becomes its
  // sentence.
  auto [none, absent] = sent("deal_underwriting", R"({"dealId":" 88 "})", "GET",
                             "/v1/definitions/deals/rows/88/underwriting", R"({"error":"x"})", 404);
  EXPECT_TRUE(absent.ok);
  EXPECT_EQ(absent.json, "null");
  auto [evaluated, missing] =
      sent("evaluate_underwriting", R"({"id":"7"})", "POST", "/v1/definitions/deals/underwriting/7/evaluate", "", 404);
  EXPECT_EQ(evaluated, "{}");
  EXPECT_EQ(missing.json, "\"HTTP 404 Not Found\"");

  // The conversion reaches into each object of the list: 2.5 becomes 250 minor units, the date
  // gains its time and the null note is dropped. The plain text "t" passes through untouched. The
  // answer divides maxScoreMinor, 2500, to 25.0.
  auto [answers, criteria] = sent(
      "save_underwriting_criteria",
      R"({"id":"0042","inputs":[{"approved_amount":2.5,"start":"2024-03-05","note":null,"n":3},"t"]})", "PUT",
      "/v1/definitions/deals/underwriting/42/criteria", R"({"data":[{"criterionId":3,"maxScoreMinor":2500}]})");
  EXPECT_EQ(answers, R"({"answers":[{"approvedAmountMinor":250,"n":3,"start":"2024-03-05T00:00:00Z"},"t"]})");
  EXPECT_EQ(criteria.json, R"([{"criterion_id":3,"max_score":25.0}])");

  // A null patch is not refused or replaced by an empty object; the body is the word null.
  EXPECT_EQ(sent("update_underwriting", R"({"id":"5","patch":null})", "PATCH", "/v1/definitions/deals/underwriting/5")
                .first,
            "null");
  // A POST with nothing to say still carries an empty JSON object.
  EXPECT_EQ(sent("start_deal_underwriting", R"({"dealId":"9"})", "POST", "/v1/definitions/deals/rows/9/underwriting")
                .first,
            "{}");
  // Without the Minor suffix a number keeps its value, so 12 is renamed but not divided.
  EXPECT_EQ(sent("seed_underwriting_criteria", "{}", "POST", "/v1/workspace/underwriting-criteria/seed",
                 R"({"data":{"createdCount":12}})")
                .second.json,
            R"({"created_count":12})");
  // The filters are accepted but not sent on, so the query stays empty. An object where the list
  // belongs reads as no memos.
  auto [query, memos] = sent("list_credit_records", R"({"family":"credit_memo","filters":{"a":1}})", "GET",
                             "/v1/credit-memos", R"({"data":{"a":1}})");
  EXPECT_EQ(fake.last_request()->query, "");
  EXPECT_EQ(memos.json, "[]");
}

// The workspace's credit memos in page shape, byte for byte, whatever shape the answer has.
TEST_F(Credit, CreditMemosAnswerEveryMemberInPageShape) {
  // The first reply holds both the platform's name and the page's name for two fields, and the
  // page's names keep their values: type is y and recommended_term is 1. Amounts are divided at
  // any depth shown, 500000 to 5000.0 and the nested 3 to 0.03. Entries that are not objects stay
  // in place.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":[{"memoType":"x","type":"y","recommendedTermMonths":12,"recommended_term":1,)"
       R"("requestedAmountMinor":500000,"sections":[{"bodyText":"\u00e9","scoreMinor":3}]},"s",1,null]})",
       R"([{"recommended_term":1,"requested_amount":5000.0,"sections":[{"body_text":"é","score":0.03}],"type":"y"},"s",1,null])"},
      {R"({"data":{"data":[{"aMinor":1},2]}})", R"([{"a":0.01},2])"},
      {R"({"data":{"data":[{"aMinor":1}],"dataMinor":5}})", "[]"},
      {R"({"data":{"d_ata":[1],"dAta":[2]}})", "[]"},
      {R"({"data":{"x":1}})", "[]"},
      {R"([{"memoType":"a"}])", R"([{"type":"a"}])"},
      {R"({"data":"q"})", "[]"},
      {"", "[]"},
  };
  // Each round scripts the route anew, so the reply just set must be the one served. A list is
  // found bare, under data, or under data within data. The reply with dataMinor gives an empty
  // list, since that name would also turn into data once its suffix is removed. An empty reply is
  // an empty list, not an error.
  for (const auto& [reply, expected] : cases) {
    fake.on("GET", "/v1/credit-memos").reply(200, reply);
    EXPECT_EQ(call("list_credit_records", R"({"family":"credit_memo"})").json, expected) << reply;
  }
  // Broken JSON is an error, unlike a merely unexpected shape. Column 12 is the closing bracket
  // that follows the comma in column 11.
  fake.on("GET", "/v1/credit-memos").reply(200, R"({"data":[1,]})");
  EXPECT_EQ(call("list_credit_records", R"({"family":"credit_memo"})").json,
            R"("unexpected response shape: trailing comma at line 1 column 12")");
  // The platform's own message, down, does not reach the user on a 500; a general sentence with
  // the status does.
  fake.on("GET", "/v1/credit-memos").reply(500, R"({"message":"down"})");
  EXPECT_EQ(call("list_credit_records", R"({"family":"credit_memo"})").json,
            "\"Vantrel couldn't finish that \u2014 try again in a moment (HTTP 500).\"");
}

// The columns are command, payload, method, route, query, body and, where needed, the kind of
// answer. Ids in a route are encoded as one segment, so f/1 becomes f%2F1 and a b/c becomes
// a%20b%2Fc. The accept flag is not sent as a value but chooses the last segment, accept or
// reject. Removals answer null.
const RelayCase kProcessorRelays[] = {
    {"app_processor_criteria", "{}", "GET", "/v1/workspace/processor/criteria", "", nullptr},
    {"app_processor_whitelist", "{}", "GET", "/v1/workspace/processor/whitelist", "", nullptr},
    {"app_decide_workflow_review", R"({"id":42,"decision":" Approve ","note":""})", "POST",
     "/v1/workflows/reviews/42/decide", "", R"({"decision":" Approve ","note":""})", Gives::data},
    {"app_workspace_processor", "{}", "GET", "/v1/workspace/processor", "", nullptr},
    {"app_remove_processor_connection", R"({"mailbox":"ops@x.com"})", "DELETE",
     "/v1/workspace/processor/connections/ops%40x.com", "", nullptr, Gives::null},
    {"app_add_processor_alias", R"({"mailbox":"m1","address":" a@x.com ","create":false})", "POST",
     "/v1/workspace/processor/connections/m1/aliases", "", R"({"address":" a@x.com ","create":false})"},
    {"app_remove_processor_alias", R"({"aliasId":"a/1"})", "DELETE", "/v1/workspace/processor/aliases/a%2F1", "",
     nullptr, Gives::null},
    {"app_processor_send_as", R"({"mailbox":"a b/c"})", "GET", "/v1/workspace/processor/connections/a%20b%2Fc/send-as",
     "", nullptr},
    {"app_set_submission_sender", R"({"address":"s@x.com"})", "PUT", "/v1/workspace/processor/submission-sender", "",
     R"({"address":"s@x.com"})"},
    {"app_set_processor_intake", R"({"address":""})", "PUT", "/v1/workspace/processor/intake", "",
     R"({"address":""})"},
    {"app_result_mappings", R"({"documentType":"first second"})", "GET", "/v1/workspace/processor/result-mappings",
     "documentType=first%20second", nullptr},
    {"app_result_mappings", R"({"documentType":""})", "GET", "/v1/workspace/processor/result-mappings", "", nullptr},
    {"app_result_mappings", "{}", "GET", "/v1/workspace/processor/result-mappings", "", nullptr},
    {"app_save_result_mappings", R"({"set":null})", "PUT", "/v1/workspace/processor/result-mappings", "", "null"},
    {"app_file_result_changes", R"({"fileId":"f/1"})", "GET", "/v1/files/f%2F1/result-changes", "", nullptr},
    {"app_decide_file_result_change", R"({"fileId":"f/1","changeId":"c1","accept":false})", "POST",
     "/v1/files/f%2F1/result-changes/c1/reject", "", nullptr},
    {"app_decide_file_result_change", R"({"fileId":"f","changeId":"c 1","accept":true})", "POST",
     "/v1/files/f/result-changes/c%201/accept", "", nullptr},
};

// In contrast to the credit records, these bodies go out as given: spaces around a decision or an
// address remain, an empty address is sent, and a null set becomes the body null. An empty
// documentType, however, adds no query, just like a missing one.
TEST_F(Credit, ProcessorRelays) { expect_relays(kProcessorRelays); }

}  // namespace
}  // namespace vantrel::features::underwriting
