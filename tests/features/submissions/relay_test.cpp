/*
 * Checks the form, lender, disclosure, share and contract commands by the HTTP request each
 * payload turns into. Most of the rules sit in one table, which expect_relays runs row by row; a
 * second table holds payloads that must be refused before anything is sent. Two commands get tests
 * of their own: reading a disclosure, where a missing one is not an error, and preparing a send,
 * where templateId is filtered. Those script the reply first, then call the command and look at
 * the answer or the recorded body.
 */
#include <gtest/gtest.h>

#include "features/submissions/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::submissions {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

class Submissions : public vantrel::testing::FeatureTest<register_commands> {};

// A row gives the command and payload, then the expected method, path, query and body; the delete
// rows add Gives::null. Ids are encoded as single path segments, so 4/2 becomes 4%2F2. Lists go
// out as given, with repeats kept and empty ones allowed. For a prefill link, facility maps to
// deals and lead to leads. app_deal_submission_notes picks its method from notes: null or absent
// reads with GET and ignores version, while even an empty string writes with PUT, with version 0
// if none is given.
const RelayCase kRelays[] = {
    // Forms and their links.
    {"app_forms", R"({"ignored":1})", "GET", "/v1/forms", "", nullptr},
    {"app_create_form", R"({"draft":null})", "POST", "/v1/forms", "", "null"},
    {"app_create_form", R"({"draft":{"name":"N","fields":[]}})", "POST", "/v1/forms", "", R"({"fields":[],"name":"N"})"},
    {"app_create_form_from_board", R"({"body":{"targetDefinitionKey":"deals","name":"x"}})", "POST",
     "/v1/forms/from-board", "", R"({"name":"x","targetDefinitionKey":"deals"})"},
    {"app_update_form", R"({"id":"F7","patch":[1]})", "PATCH", "/v1/forms/F7", "", "[1]"},
    {"app_publish_form", R"({"id":"F7"})", "POST", "/v1/forms/F7/publish", "", nullptr},
    {"app_unpublish_form", R"({"id":"F 7"})", "POST", "/v1/forms/F%207/unpublish", "", nullptr},
    {"app_delete_form", R"({"id":"F7"})", "DELETE", "/v1/forms/F7", "", nullptr, Gives::null},
    {"app_form_analytics", R"({"formId":"F7","window":"a&b=c"})", "GET", "/v1/forms/F7/analytics",
     "window=a%26b%3Dc", nullptr},
    {"app_form_analytics", R"({"formId":"F7","window":"last 7 d\u00e9"})", "GET", "/v1/forms/F7/analytics",
     "window=last%207%20d%C3%A9", nullptr},
    {"app_form_analytics", R"({"formId":"F7","window":""})", "GET", "/v1/forms/F7/analytics", "window=", nullptr},
    {"app_form_public_link", R"({"id":"F7"})", "GET", "/v1/forms/F7/public-link", "", nullptr},
    {"app_form_rep_links", R"({"formId":"F7"})", "GET", "/v1/forms/F7/rep-links", "", nullptr},
    {"app_assign_form_rep_links", R"({"formId":"F7","userIds":["u1","u1","u2"]})", "POST", "/v1/forms/F7/rep-links",
     "", R"({"userIds":["u1","u1","u2"]})"},
    {"app_assign_form_rep_links", R"({"formId":"F7","userIds":[]})", "POST", "/v1/forms/F7/rep-links", "",
     R"({"userIds":[]})"},
    {"app_reassign_form_rep_link", R"({"formId":"F7","linkId":"L3","userId":"u2"})", "PATCH",
     "/v1/forms/F7/rep-links/L3", "", R"({"userId":"u2"})"},
    {"app_revoke_form_rep_link", R"({"formId":"F7","linkId":"L/3"})", "DELETE", "/v1/forms/F7/rep-links/L%2F3", "",
     nullptr, Gives::null},
    {"app_mint_prefill_link", R"({"entity":"facility","id":"42","formId":"F7"})", "POST",
     "/v1/definitions/deals/rows/42/prefill-links", "", R"({"formId":"F7"})"},
    {"app_mint_prefill_link", R"({"entity":"lead","id":"4/2","formId":""})", "POST",
     "/v1/definitions/leads/rows/4%2F2/prefill-links", "", R"({"formId":""})"},
    {"app_mint_submission_edit_link", R"({"formId":"F7","submissionId":"S9"})", "POST",
     "/v1/forms/F7/submissions/S9/edit-link", "", nullptr},
    // Lenders.
    {"app_workspace_lender_catalogue", "{}", "GET", "/v1/workspace/lender-catalogue", "", nullptr},
    {"app_lender_directory", "{}", "GET", "/v1/lender-directory", "", nullptr},
    {"app_lender_workspaces", "{}", "GET", "/v1/lender-workspaces", "", nullptr},
    {"app_adopt_catalogue_lenders", R"({"systemLenderIds":[7,7,3]})", "POST", "/v1/definitions/lenders/rows/adopt",
     "", R"({"systemLenderIds":[7,7,3]})"},
    {"app_adopt_catalogue_lenders", R"({"systemLenderIds":[]})", "POST", "/v1/definitions/lenders/rows/adopt", "",
     R"({"systemLenderIds":[]})"},
    {"app_link_lender_workspace", R"({"rowId":"a/b c","lenderTenantId":-4})", "PUT",
     "/v1/lender-workspaces/a%2Fb%20c", "", R"({"lenderTenantId":-4})"},
    {"app_unlink_lender_workspace", R"({"rowId":"r:1"})", "DELETE", "/v1/lender-workspaces/r%3A1", "", nullptr,
     Gives::null},
    {"app_eligible_lenders", R"({"key":"deals","rowId":"42"})", "GET", "/v1/definitions/deals/rows/42/lenders/eligible",
     "", nullptr},
    {"app_eligible_lenders",
     R"({"product":"term loan","state":"","amountMinor":-5,"rowId":"a/b c","key":"deals"})", "GET",
     "/v1/definitions/deals/rows/a%2Fb%20c/lenders/eligible", "amountMinor=-5&product=term%20loan", nullptr},
    {"app_eligible_lenders", R"({"key":"deals","rowId":"42","amountMinor":0,"state":"  ","product":null})", "GET",
     "/v1/definitions/deals/rows/42/lenders/eligible", "amountMinor=0&state=%20%20", nullptr},
    // A record's submissions and notes.
    {"app_row_submissions", R"({"key":"deals","rowId":"12/3"})", "GET", "/v1/definitions/deals/rows/12%2F3/submissions",
     "", nullptr},
    {"app_deal_submission_notes", R"({"key":"deals","rowId":"12/3","notes":null,"version":7})", "GET",
     "/v1/definitions/deals/rows/12%2F3/submission-notes", "", nullptr},
    {"app_deal_submission_notes", R"({"key":"deals","rowId":"1","notes":""})", "PUT",
     "/v1/definitions/deals/rows/1/submission-notes", "", R"({"notes":"","version":0})"},
    {"app_deal_submission_notes", R"({"key":"deals","rowId":"1","notes":" n ","version":-2})", "PUT",
     "/v1/definitions/deals/rows/1/submission-notes", "", R"({"notes":" n ","version":-2})"},
    // Disclosures and conflict checks.
    {"app_submission_disclosure", R"({"rowId":"15"})", "GET", "/v1/definitions/submissions/rows/15/disclosure", "",
     nullptr},
    {"app_generate_disclosure", R"({"rowId":"15","state":"","offerRowId":"","templateId":" \t ","terms":null})",
     "POST", "/v1/definitions/submissions/rows/15/disclosure", "", R"({"offerRowId":"","state":"","terms":null})"},
    {"app_generate_disclosure",
     R"({"rowId":"15","state":"NY","offerRowId":"o1","templateId":" t1 ","terms":{"prepayment_terms":"x"}})", "POST",
     "/v1/definitions/submissions/rows/15/disclosure", "",
     R"({"offerRowId":"o1","state":"NY","templateId":" t1 ","terms":{"prepayment_terms":"x"}})"},
    {"app_iso_conflict_check", R"({"merchantKey":"","lenderTenantId":3})", "POST", "/v1/iso-conflict-checks", "",
     R"({"lenderTenantId":3,"merchantKey":""})"},
    // Shares.
    {"app_share_submission", R"({"rowId":"r","merchantKey":"m","lenderId":"","lenderTenantId":0,"note":""})", "POST",
     "/v1/submissions", "", R"({"merchantKey":"m","rowId":"r"})"},
    {"app_share_submission", R"({"rowId":"r","merchantKey":"m","lenderId":"l1","lenderTenantId":-1,"note":" n"})",
     "POST", "/v1/submissions", "", R"({"lenderId":"l1","lenderTenantId":-1,"merchantKey":"m","note":" n","rowId":"r"})"},
    {"app_share_submission_to_lenders", R"({"rowId":"r","lenderIds":[],"merchantKey":"m"})", "POST",
     "/v1/submissions/bulk", "", R"({"lenderIds":[],"merchantKey":"m","note":"","rowId":"r"})"},
    {"app_share_submission_to_lenders", R"({"rowId":"r","lenderIds":["a","","a"],"merchantKey":"m","note":"n"})",
     "POST", "/v1/submissions/bulk", "", R"({"lenderIds":["a","","a"],"merchantKey":"m","note":"n","rowId":"r"})"},
    {"app_transition_submission_share",
     R"({"id":"s1","status":"declined","reason":"","answer":{"declineCode":null,"offered":5,"x":1}})", "POST",
     "/v1/submissions/s1/transition", "", R"({"declineCode":null,"offered":5,"reason":"","status":"declined"})"},
    {"app_transition_submission_share", R"({"id":"s/1","status":"offered","reason":"r","answer":[{"offered":1}]})",
     "POST", "/v1/submissions/s%2F1/transition", "", R"({"reason":"r","status":"offered"})"},
    {"app_submission_shares", "{}", "GET", "/v1/submissions", "", nullptr},
    {"app_submission_shares", R"({"direction":"in bound","status":"open","rowId":" /","limit":0})", "GET",
     "/v1/submissions", "status=open&rowId=%20%2F&limit=0", nullptr},
    {"app_submission_shares", R"({"direction":"out_1","status":"","rowId":"","limit":-3})", "GET", "/v1/submissions",
     "direction=out_1&limit=-3", nullptr},
    // Contract requests and sending.
    {"app_contract_request_context", R"({"key":"deals","rowId":"1 2"})", "GET",
     "/v1/definitions/deals/rows/1%202/submissions/contract-request", "", nullptr},
    {"app_queue_contract_request", R"({"key":"deals","rowId":"1","reviewId":"rv","idempotencyKey":""})", "POST",
     "/v1/definitions/deals/rows/1/submissions/mailer-actions", "",
     R"({"action":"request_contract","idempotencyKey":"","reviewId":"rv"})"},
    {"app_prepare_send_submissions", R"({"key":"deals","rowId":"1","package":{"templateId":-7,"x":[]}})", "POST",
     "/v1/definitions/deals/rows/1/submissions/prepare-send", "", R"({"templateId":-7,"x":[]})"},
    {"app_prepare_send_submissions", R"({"key":"deals","rowId":"1","package":{"templateId":"7","x":1}})", "POST",
     "/v1/definitions/deals/rows/1/submissions/prepare-send", "", R"({"x":1})"},
    {"app_prepare_send_submissions", R"({"key":"deals","rowId":"1","package":[{"templateId":0}]})", "POST",
     "/v1/definitions/deals/rows/1/submissions/prepare-send", "", R"([{"templateId":0}])"},
};

// What counts as absent differs by command, so check the rows before sharing code between them.
// app_share_submission leaves out an empty lenderId, a lenderTenantId of 0 and an empty note but
// keeps -1, whereas the bulk command sends note as an empty string even when none was given.
// app_eligible_lenders leaves out an empty state but sends one of two spaces, and sends an
// amountMinor of 0. app_generate_disclosure drops a templateId of only white space, yet sends " t1
// " untrimmed and keeps an empty state.
TEST_F(Submissions, RelaysSendTheirRequestAndHandBackTheAnswer) {
  // Some rows show values being filtered. A share transition copies declineCode and offered from
  // answer, even when null, but drops x, and takes nothing from an answer that is an array. In
  // app_submission_shares a direction with a space in it is left out without an error, while out_1
  // is sent; a limit of 0 or -3 is sent as it is.
  expect_relays(kRelays);
}

TEST_F(Submissions, RefusalsSendNothing) {
  // The record kind is matched exactly, so Lead and a trailing space are both refused. It is
  // checked before the id: the deal row has an empty id as well, yet gets the sentence about the
  // kind. An id or key made only of spaces counts as empty. The sentence names what the id stands
  // for, so the rowId of a disclosure is reported as a submission id.
  const Refusal cases[] = {
      {"app_mint_prefill_link", R"({"entity":"Lead","id":"42","formId":"F7"})",
       "That record kind cannot be sent a form."},
      {"app_mint_prefill_link", R"({"entity":"facility ","id":"42","formId":"F7"})",
       "That record kind cannot be sent a form."},
      {"app_mint_prefill_link", R"({"entity":"deal","id":"","formId":"F7"})", "That record kind cannot be sent a form."},
      {"app_mint_prefill_link", R"({"entity":"lead","id":" ","formId":"F7"})", "That row id is empty."},
      {"app_unlink_lender_workspace", R"({"rowId":""})", "That row id is empty."},
      {"app_link_lender_workspace", R"({"rowId":" ","lenderTenantId":1})", "That row id is empty."},
      {"app_eligible_lenders", R"({"key":" ","rowId":"1"})", "That definition key is empty."},
      {"app_update_form", R"({"id":"","patch":{}})", "That form id is empty."},
      {"app_form_analytics", R"({"formId":" ","window":"7d"})", "That form id is empty."},
      {"app_revoke_form_rep_link", R"({"formId":"F7","linkId":""})", "That link id is empty."},
      {"app_mint_submission_edit_link", R"({"formId":"F7","submissionId":" "})", "That submission id is empty."},
      {"app_submission_disclosure", R"({"rowId":""})", "That submission id is empty."},
      {"app_row_submissions", R"({"key":"deals","rowId":""})", "That row id is empty."},
      {"app_deal_submission_notes", R"({"key":"","rowId":"1"})", "That definition key is empty."},
      {"app_transition_submission_share", R"({"id":" ","status":"s","reason":""})", "That share id is empty."},
      {"app_preview_contract_request", R"({"key":"deals","rowId":"","input":{}})", "That row id is empty."},
      {"app_prepare_send_submissions", R"({"key":"","rowId":"1","package":{}})", "That definition key is empty."},
  };
  expect_refusals(cases);
}

TEST_F(Submissions, AMissingDisclosureReadsAsNoData) {
  // A 404 is turned into a successful answer with null data, and the message in its body is
  // dropped, so a caller can treat no disclosure yet as an ordinary state.
  fake.on("GET", "/v1/definitions/submissions/rows/15/disclosure").reply(404, R"({"error":{"message":"gone"}})");
  const Answer none = call("app_submission_disclosure", R"({"rowId":"15"})");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, R"({"data":null})");
  // Only the 404 is softened; a 403 still comes back as a failure sentence.
  fake.on("GET", "/v1/definitions/submissions/rows/15/disclosure").reply(403, "");
  EXPECT_EQ(call("app_submission_disclosure", R"({"rowId":"15"})").json, R"("HTTP 403 Forbidden")");
  // An empty 200 gives a bare null, not the object with a data member that the 404 gives, so a
  // caller must cope with both.
  fake.on("GET", "/v1/definitions/submissions/rows/15/disclosure").reply(200, "");
  EXPECT_EQ(call("app_submission_disclosure", R"({"rowId":"15"})").json, "null");
}

TEST_F(Submissions, ATemplateIdIsKeptOnlyAsAWholeNumberOtherThanZero) {
  struct Case {
    const char* template_id;
    bool kept;
  };
  // The value must be a JSON integer that fits in signed 64 bits and is not zero.
  // 9223372036854775807 is the largest that fits and is kept; 18446744073709551615 is past it and
  // is dropped. 12.0 is dropped because it is written as a fraction, and the string 7 because it
  // is not a number. Negative values are kept.
  const Case cases[] = {{"0", false},   {"null", false},  {R"("7")", false}, {"12.0", false}, {"true", false},
                        {"[7]", false}, {"18446744073709551615", false},     {"-7", true},    {"7", true},
                        {"9223372036854775807", true}};
  for (const auto& c : cases) {
    // The body is read from the first recorded request below, so one left from the row before
    // would be compared instead.
    fake.clear_requests();
    fake.on("POST", "/v1/definitions/deals/rows/1/submissions/prepare-send").reply(200, "{}");
    // The value is spliced in as raw JSON, which is why the string case brings its own quotes. The
    // member a is there to show that the rest of the package survives when templateId is dropped.
    const std::string payload =
        std::string(R"({"key":"deals","rowId":"1","package":{"a":1,"templateId":)") + c.template_id + "}}";
    // A templateId that cannot be used is not an error: the command still succeeds and sends the
    // package without it.
    EXPECT_TRUE(call("app_prepare_send_submissions", payload).ok) << payload;
    // A kept id must come out with the same digits, which for 9223372036854775807 rules out a
    // detour through floating point.
    const std::string expected =
        c.kept ? std::string(R"({"a":1,"templateId":)") + c.template_id + "}" : std::string(R"({"a":1})");
    EXPECT_EQ(fake.requests().at(0).body, expected) << payload;
  }
}

}  // namespace
}  // namespace vantrel::features::submissions
