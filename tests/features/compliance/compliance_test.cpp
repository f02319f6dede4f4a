/*
 * Checks the compliance commands as relays between a JSON payload and an HTTP route. Tables of
 * cases go to shared helpers: `expect_relays` for commands that must send a given request,
 * `expect_refusals` for payloads that must be turned down with a given message. The settings of
 * `super-kyc` are tested by hand instead, because they pass through a typed record in both
 * directions, and that record has its own key order, required fields and number types.
 */
#include <gtest/gtest.h>

#include "features/compliance/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::compliance {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

class Compliance : public vantrel::testing::FeatureTest<register_commands> {};

// Each row holds command, payload, method, path, query and body, where nullptr means no body and
// the text `null` means a JSON null is sent. Path values are encoded but not trimmed, so ` r1 `
// becomes `%20r1%20`; in `a b/é~_-.1` the é turns into its two UTF-8 bytes `%C3%A9`, while `~_-.`
// stay as they are. Body values also keep their spaces, case and duplicates, and a missing `note`
// is sent as an empty string. `Gives::null` marks the DELETE rows, all but `app_stop_super_kyc`.
const RelayCase kRelays[] = {
    {"app_compliance_reports", "{}", "GET", "/v1/workspace/compliance/reports", "", nullptr},
    {"app_delete_compliance_report", R"({"id":"r/1"})", "DELETE", "/v1/workspace/compliance/reports/r%2F1", "",
     nullptr, Gives::null},
    {"app_run_compliance_report", R"({"id":" r1 "})", "POST", "/v1/workspace/compliance/reports/%20r1%20/run", "",
     nullptr},
    {"app_compliance_runs", R"({"id":"r1"})", "GET", "/v1/workspace/compliance/reports/r1/runs", "", nullptr},
    {"app_compliance_runs", R"({"id":"r1","limit":0})", "GET", "/v1/workspace/compliance/reports/r1/runs", "limit=0",
     nullptr},
    {"app_compliance_run", R"({"runId":"u1"})", "GET", "/v1/workspace/compliance/runs/u1", "", nullptr},
    {"app_decide_compliance_run", R"({"runId":"u1","decision":"SIGNED_OFF"})", "POST",
     "/v1/workspace/compliance/runs/u1/decisions", "", R"({"decision":"SIGNED_OFF","note":""})"},
    {"app_decide_compliance_run", R"({"runId":"u1","decision":"rejected","note":" why "})", "POST",
     "/v1/workspace/compliance/runs/u1/decisions", "", R"({"decision":"rejected","note":" why "})"},
    {"app_access_denials", "{}", "GET", "/v1/workspace/access-denials", "", nullptr},
    {"app_access_denials", R"({"limit":50})", "GET", "/v1/workspace/access-denials", "limit=50", nullptr},
    {"app_access_denials", R"({"page":2,"limit":0})", "GET", "/v1/workspace/access-denials", "page=2&limit=0",
     nullptr},
    {"app_access_denials", R"({"page":4294967295,"limit":null})", "GET", "/v1/workspace/access-denials",
     "page=4294967295", nullptr},
    {"app_sla_summary", "{}", "GET", "/v1/workspace/sla-summary", "", nullptr},
    {"app_sla_policies", "{}", "GET", "/v1/workspace/sla-policies", "", nullptr},
    {"app_delete_sla_policy", R"({"id":"p1"})", "DELETE", "/v1/workspace/sla-policies/p1", "", nullptr, Gives::null},
    {"app_record_sla", R"({"definitionKey":"deals","rowId":"a b/\u00e9~_-.1"})", "GET",
     "/v1/definitions/deals/rows/a%20b%2F%C3%A9~_-.1/sla", "", nullptr},
    {"app_vendors", "{}", "GET", "/v1/workspace/vendors", "", nullptr},
    {"app_delete_vendor", R"({"id":"v/1"})", "DELETE", "/v1/workspace/vendors/v%2F1", "", nullptr, Gives::null},
    {"app_unpin_vendor_document", R"({"vendorId":"v1","fileId":"f:1"})", "DELETE",
     "/v1/workspace/vendors/v1/documents/f%3A1", "", nullptr, Gives::null},
    {"app_record_vendor_slots", R"({"definitionKey":"deals","rowId":"1/2"})", "GET",
     "/v1/definitions/deals/rows/1%2F2/vendor-slots", "", nullptr},
    {"app_fill_record_vendor_slot", R"({"definitionKey":"deals","rowId":"1","kind":"credit bureau","vendorId":" v "})",
     "PUT", "/v1/definitions/deals/rows/1/vendor-slots/credit%20bureau", "", R"({"vendorId":" v "})"},
    {"app_clear_record_vendor_slot", R"({"definitionKey":"deals","rowId":"1","kind":"notary"})", "DELETE",
     "/v1/definitions/deals/rows/1/vendor-slots/notary", "", nullptr, Gives::null},
    {"app_super_kycs", R"({"defKey":"a/b","rowId":" 12"})", "GET", "/v1/definitions/a%2Fb/rows/%2012/super-kyc", "",
     nullptr},
    {"app_create_super_kyc", R"({"defKey":"deals","rowId":"1","email":"","name":"N","sources":[" b","a","a"]})",
     "POST", "/v1/definitions/deals/rows/1/super-kyc", "", R"({"email":"","name":"N","sources":[" b","a","a"]})"},
    {"app_super_kyc", R"({"defKey":"deals","rowId":"1","id":"r/1"})", "GET",
     "/v1/definitions/deals/rows/1/super-kyc/r%2F1", "", nullptr},
    {"app_stop_super_kyc", R"({"defKey":"deals","rowId":"1","id":"r1"})", "DELETE",
     "/v1/definitions/deals/rows/1/super-kyc/r1", "", nullptr},
    {"app_super_kyc_transactions",
     R"({"defKey":"deals","rowId":" 12","id":"r/1","account":"  acc 1 ","q":"   ","flagged":true,"limit":0})", "GET",
     "/v1/definitions/deals/rows/%2012/super-kyc/r%2F1/transactions", "account=acc%201&flagged=1&limit=0", nullptr},
    {"app_super_kyc_transactions",
     R"({"defKey":"deals","rowId":"1","id":"r1","direction":"in","q":"a b&c","cursor":"c=1","flagged":false})", "GET",
     "/v1/definitions/deals/rows/1/super-kyc/r1/transactions", "direction=in&q=a%20b%26c&cursor=c%3D1", nullptr},
    {"app_super_kyc_transactions", R"({"defKey":"deals","rowId":"1","id":"r1"})", "GET",
     "/v1/definitions/deals/rows/1/super-kyc/r1/transactions", "", nullptr},
    {"app_acknowledge_super_kyc_finding", R"({"defKey":"deals","rowId":"1","id":"r1","findingId":"f 1"})", "POST",
     "/v1/definitions/deals/rows/1/super-kyc/r1/flags/f%201/acknowledge", "", nullptr},
    {"iso_network_roster", "{}", "GET", "/v1/iso-network/disclosures", "", nullptr},
    {"run_iso_conflict_check", R"({"input":{"attested":false}})", "POST", "/v1/iso-network/checks", "",
     R"({"attested":false})"},
    {"run_iso_conflict_check", R"({"input":null})", "POST", "/v1/iso-network/checks", "", "null"},
};

// Query values follow other rules than path values. A missing or null number is left out, but 0 is
// sent as `limit=0`, and `page` goes up to 4294967295, the largest u32. For transactions, text is
// trimmed and dropped when blank, so `  acc 1 ` gives `account=acc%201` and a `q` of three spaces
// gives nothing; `flagged` is sent as 1 when true and left out when false.
TEST_F(Compliance, EachRelaySendsItsRequest) { expect_relays(kRelays); }

// An id, any id but a blank one, changes that item; no id creates one.
TEST_F(Compliance, SavesByDraft) {
  // The presence of an id picks the method and path: a missing or null id gives POST on the
  // collection, `r 1` gives PATCH on `reports/r%201`. The draft is passed on as whatever JSON it
  // is, even null or a list.
  const RelayCase cases[] = {
      {"app_save_compliance_report", R"({"draft":{"name":"Q"}})", "POST", "/v1/workspace/compliance/reports", "",
       R"({"name":"Q"})"},
      {"app_save_compliance_report", R"({"draft":null,"id":null})", "POST", "/v1/workspace/compliance/reports", "",
       "null"},
      {"app_save_compliance_report", R"({"draft":[1],"id":"r 1"})", "PATCH",
       "/v1/workspace/compliance/reports/r%201", "", "[1]"},
      {"app_save_sla_policy", R"({"draft":{}})", "POST", "/v1/workspace/sla-policies", "", "{}"},
      {"app_save_sla_policy", R"({"draft":{},"id":"p/1"})", "PATCH", "/v1/workspace/sla-policies/p%2F1", "", "{}"},
      {"app_save_vendor", R"({"draft":null})", "POST", "/v1/workspace/vendors", "", "null"},
      {"app_save_vendor", R"({"draft":{"a":1},"id":"v1"})", "PATCH", "/v1/workspace/vendors/v1", "", R"({"a":1})"},
  };
  expect_relays(cases);
  // A blank id must not count as a missing one, or a failed edit would quietly create a second
  // item.
  const Refusal refused[] = {
      {"app_save_compliance_report", R"({"draft":{},"id":""})", "That report id is empty."},
      {"app_save_sla_policy", R"({"draft":{},"id":" "})", "That policy id is empty."},
      {"app_save_vendor", R"({"draft":{},"id":""})", "That vendor id is empty."},
  };
  expect_refusals(refused);
}

TEST_F(Compliance, RefusesBlankRouteValuesBeforeSending) {
  // Blank covers both the empty string and one of spaces only, and each route value has its own
  // message. The last row fails earlier, while the arguments are read: -1 does not fit a u32, so
  // the message names the argument and the command.
  const Refusal cases[] = {
      {"app_delete_compliance_report", R"({"id":""})", "That report id is empty."},
      {"app_run_compliance_report", R"({"id":" "})", "That report id is empty."},
      {"app_compliance_runs", R"({"id":"","limit":1})", "That report id is empty."},
      {"app_compliance_run", R"({"runId":""})", "That run id is empty."},
      {"app_decide_compliance_run", R"({"runId":"","decision":"signed_off"})", "That run id is empty."},
      {"app_delete_sla_policy", R"({"id":""})", "That policy id is empty."},
      {"app_record_sla", R"({"definitionKey":"","rowId":"1"})", "That definition key is empty."},
      {"app_record_sla", R"({"definitionKey":"deals","rowId":""})", "That row id is empty."},
      {"app_delete_vendor", R"({"id":""})", "That vendor id is empty."},
      {"app_unpin_vendor_document", R"({"vendorId":"v","fileId":""})", "That file id is empty."},
      {"app_fill_record_vendor_slot", R"({"definitionKey":"deals","rowId":"1","kind":"","vendorId":"v"})",
       "That slot id is empty."},
      {"app_clear_record_vendor_slot", R"({"definitionKey":"deals","rowId":" ","kind":"k"})", "That row id is empty."},
      {"app_super_kyc", R"({"defKey":"deals","rowId":"1","id":""})", "That run id is empty."},
      {"app_stop_super_kyc", R"({"defKey":"deals","rowId":"1","id":" "})", "That run id is empty."},
      {"app_super_kycs", R"({"defKey":"","rowId":"1"})", "That definition key is empty."},
      {"app_acknowledge_super_kyc_finding", R"({"defKey":"deals","rowId":"1","id":"r","findingId":""})",
       "That finding id is empty."},
      {"app_access_denials", R"({"page":-1})",
       "invalid args `page` for command `app_access_denials`: invalid value: integer `-1`, expected u32"},
  };
  expect_refusals(cases);
}

// The keys stand in the order the record is written back, which is not alphabetical, because the
// answers are compared with this text as a whole. The values are chosen to show that nothing is
// tidied: a negative and a zero amount, a leading space, an upper-case word and an empty word must
// all survive.
const char* const kSettings =
    R"({"lender_deposit_min_minor":-5,"unmatched_deposit_min_minor":0,"nsf_count":3,"nsf_window_days":30,)"
    R"("not_funding_words":[" a","A",""],"extra_lenders":[],"ignored_lenders":["x"],"watch_terms":["w"]})";

TEST_F(Compliance, KycSettingsTravelAsTheRecord) {
  // The reply wraps the settings in `data` next to an unrelated key, so the test also shows that
  // the envelope is removed.
  fake.on("PUT", "/v1/workspace/super-kyc")
      .reply(200, std::string(R"({"data":)") + kSettings + R"(,"other":1})");
  const Answer saved = call("app_save_super_kyc_settings", std::string(R"({"settings":)") + kSettings + "}");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, kSettings);
  // The body is a plain JSON object, its keys in sorted order.
  EXPECT_EQ(fake.last_request()->body,
            R"({"extra_lenders":[],"ignored_lenders":["x"],"lender_deposit_min_minor":-5,"not_funding_words":[" a","A",""],)"
            R"("nsf_count":3,"nsf_window_days":30,"unmatched_deposit_min_minor":0,"watch_terms":["w"]})");

  // Reading gives the same text as saving did, so both commands share one answer format.
  fake.on("GET", "/v1/workspace/super-kyc").reply(200, std::string(R"({"data":)") + kSettings + "}");
  EXPECT_EQ(call("app_super_kyc_settings").json, kSettings);
}

TEST_F(Compliance, KycSettingsRefusals) {
  std::string camel = kSettings;
  // The 9 is the length of `nsf_count`. If that key ever leaves `kSettings`, `find` returns npos
  // and `replace` throws, so the two have to change together.
  camel.replace(camel.find("nsf_count"), 9, "nsfCount");
  // The log is emptied here so that the check for no requests below speaks of this call alone.
  fake.clear_requests();
  const Answer refused = call("app_save_super_kyc_settings", R"({"settings":)" + camel + "}");
  EXPECT_FALSE(refused.ok);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test; the rest
  // of the message is left open. The text begins with a quote because a refusal is itself a JSON
  // string.
  EXPECT_EQ(refused.json.rfind("\"invalid args `settings` for command `app_save_super_kyc_settings`: missing field "
                               "`nsf_count`", 0),
            0u)
      << refused.json;
  EXPECT_TRUE(fake.requests().empty());

  std::string whole_float = kSettings;
  // The 13 characters are `"nsf_count":3`, quotes and colon included. Written as 3.0 the number is
  // still whole, yet it is refused, because the count has to arrive as a JSON integer.
  whole_float.replace(whole_float.find("\"nsf_count\":3"), 13, "\"nsf_count\":3.0");
  fake.on("GET", "/v1/workspace/super-kyc").reply(200, R"({"data":)" + whole_float + "}");
  const Answer shape = call("app_super_kyc_settings");
  EXPECT_FALSE(shape.ok);
  // Bad settings from the backend get a different message from bad settings in the payload, so the
  // caller can tell which side was wrong.
  EXPECT_EQ(shape.json.rfind("\"unexpected response shape: ", 0), 0u) << shape.json;

  // An empty body with status 200 is treated as JSON null. There is no record to build from it, so
  // the save reports a failure although the PUT was answered with success; column 4 in the message
  // is the end of the four letters of `null`.
  fake.on("PUT", "/v1/workspace/super-kyc").reply(200, "");
  const Answer empty = call("app_save_super_kyc_settings", std::string(R"({"settings":)") + kSettings + "}");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.json, R"("invalid type: null, expected struct Data at line 1 column 4")");
}

}  // namespace
}  // namespace vantrel::features::compliance
