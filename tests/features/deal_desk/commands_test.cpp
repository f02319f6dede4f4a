/*
 * Checks the deal commands: heartbeat suggestions, processing jobs, groups, statuses, contracts
 * and offers. Simple commands are rows in a table of requests whose answers pass through whole,
 * and refusals are a second table in which nothing may be sent. The remaining tests feed in a
 * platform answer and compare the reshaped result. Archiving a status takes two steps, since the
 * status id must first be found in the workspace definitions.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "features/deal_desk/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::deal_desk {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

// Inside this namespace register_commands is the deal desk's own, so the application under test
// carries these commands.
class DealDesk : public vantrel::testing::FeatureTest<register_commands> {};

// A row holds command, payload, method, path, query and body, with nullptr for no body. A missing
// before is sent as 0, and contextFor is sent when it is 0 but left out when null. An apply body
// is trimmed, and a blank one is not sent at all, whereas until and reason keep their blanks and
// become empty text when missing or null. Bulk ids keep their order and repeats, so [7,7,3] goes
// out as it came.
const RelayCase kRelays[] = {
    {"app_heartbeat_queue", "{}", "GET", "/v1/workspace/heartbeat/actions", "before=0", nullptr},
    {"app_heartbeat_queue", R"({"before":-5,"contextFor":0})", "GET", "/v1/workspace/heartbeat/actions",
     "before=-5&context_for=0", nullptr},
    {"app_heartbeat_queue", R"({"before":12,"contextFor":null})", "GET", "/v1/workspace/heartbeat/actions",
     "before=12", nullptr},
    {"apply_heartbeat_action", R"({"id":7,"body":" \n "})", "POST", "/v1/workspace/heartbeat/actions/7/apply", "",
     nullptr},
    {"apply_heartbeat_action", R"({"id":7,"body":null})", "POST", "/v1/workspace/heartbeat/actions/7/apply", "",
     nullptr},
    {"apply_heartbeat_action", R"({"id":-3,"body":" Call back\n"})", "POST",
     "/v1/workspace/heartbeat/actions/-3/apply", "", R"({"body":"Call back"})"},
    {"defer_heartbeat_action", R"({"id":7})", "POST", "/v1/workspace/heartbeat/actions/7/defer", "",
     R"({"until":""})"},
    {"defer_heartbeat_action", R"({"id":7,"until":" tomorrow "})", "POST", "/v1/workspace/heartbeat/actions/7/defer",
     "", R"({"until":" tomorrow "})"},
    {"refuse_heartbeat_action", R"({"id":7,"reason":null})", "POST", "/v1/workspace/heartbeat/actions/7/refuse", "",
     R"({"reason":""})"},
    {"revert_heartbeat_action", R"({"id":0})", "POST", "/v1/workspace/heartbeat/actions/0/revert", "", nullptr},
    {"bulk_decide_heartbeat_actions", R"({"ids":[7,7,3],"accept":true})", "POST",
     "/v1/workspace/heartbeat/actions/bulk", "", R"({"accept":true,"ids":[7,7,3],"reason":""})"},
    {"bulk_decide_heartbeat_actions", R"({"ids":[],"accept":false,"reason":" r"})", "POST",
     "/v1/workspace/heartbeat/actions/bulk", "", R"({"accept":false,"ids":[],"reason":" r"})"},
    {"set_heartbeat_stopped", R"({"conversationId":9,"stopped":false})", "PUT", "/v1/workspace/heartbeat/stops/9", "",
     R"({"stopped":false})"},
    {"save_deal_group", R"({"id":" ","input":{"name":" Hot ","color":"#3B82F6"}})", "POST",
     "/v1/definitions/deals/groups", "", R"({"colour":"brand","description":"","name":"Hot"})"},
    {"save_deal_group", R"({"id":" g/1 ","input":{"description":" d "}})", "PATCH",
     "/v1/definitions/deals/groups/g%2F1", "", R"({"description":"d"})"},
};

TEST_F(DealDesk, RelaysSendTheirRequestAndHandBackTheWholeAnswer) {
  // In the group rows a blank id means create: a POST with a missing description filled in and the
  // color #3B82F6 sent as the colour name brand. With an id it is a PATCH holding just the given
  // fields, and " g/1 " is trimmed and encoded to g%2F1.
  expect_relays(kRelays);
}

TEST_F(DealDesk, RefusalsSendNothing) {
  // The status must be exactly "pending", without capitals or blanks. For groups, a value that is
  // blank or not text counts as absent, so a patch with a blank name and the color 5 has nothing
  // to change, and a new group named 5 has no name. A status value may not contain a blank, which
  // stops "a b" before the definitions are read.
  const Refusal cases[] = {
      {"list_deal_heartbeat_actions", R"({"id":"42","status":"Pending"})",
       "Only the heartbeat's pending suggestions are read per deal here."},
      {"list_deal_heartbeat_actions", R"({"id":"42","status":" pending"})",
       "Only the heartbeat's pending suggestions are read per deal here."},
      {"list_deal_heartbeat_actions", R"({"id":" "})", "That deal id is empty."},
      {"list_deal_processing_jobs", R"({"id":" \t"})", "That deal id is empty."},
      {"list_deal_contracts", R"({"id":""})", "That deal id is empty."},
      {"list_deal_offers", R"({"id":""})", "That deal id is empty."},
      {"save_deal_group", R"({"id":"g1","input":"x"})", "The group must be an object."},
      {"save_deal_group", R"({"id":"g1","input":{"name":" ","color":5}})", "Nothing to change."},
      {"save_deal_group", R"({"input":{"name":5}})", "A new group needs its name."},
      {"delete_deal_group", R"({"id":" "})", "That group has no id."},
      {"archive_deal_status", R"({"value":"a b"})", "That is not a status value this page could have."},
      {"archive_deal_status", R"({"value":" "})", "That is not a status value this page could have."},
  };
  expect_refusals(cases);
}

TEST_F(DealDesk, HeartbeatSuggestionsOfADealAreRowsOfOnePage) {
  fake.on("GET", "/v1/definitions/deals/rows/42/heartbeat/actions")
      .reply(200, R"({"data":{"actions":[{"id":1,"state":"refused","kind":"follow_up.auto_send"},3]}})");
  const Answer answer = call("list_deal_heartbeat_actions", R"({"id":"42","limit":5})");
  // refused is reported as rejected, and the kind follow_up.auto_send sets auto_apply. The bare 3
  // still becomes a row of defaults, so both entries are counted. The page sizes come from those 2
  // rows and not from the requested limit of 5.
  EXPECT_EQ(answer.json,
            R"({"actions":[{"action_type":"follow_up.auto_send","auto_apply":true,"created_at":null,"id":1,)"
            R"("reason":"","status":"rejected"},{"action_type":"","auto_apply":false,"created_at":null,"id":null,)"
            R"("reason":"","status":"pending"}],"pagination":{"limit":2,"page":1,"page_size":2,"total":2}})");
  // The limit is not passed on to the platform.
  EXPECT_EQ(fake.requests().front().query, "");

  // An id is one route segment; an answer of another shape is an empty page.
  fake.on("GET", "/v1/definitions/deals/rows/4%202/heartbeat/actions")
      .reply(200, R"({"data":{"actions":{"id":1}},"actions":[1]})");
  // Once data is present the outer actions list is not used as a substitute, so the result is
  // empty.
  EXPECT_EQ(call("list_deal_heartbeat_actions", R"({"id":"4 2","status":"pending"})").json,
            R"({"actions":[],"pagination":{"limit":0,"page":1,"page_size":0,"total":0}})");
}

TEST_F(DealDesk, ProcessingJobsHoldTheDealsOneJob) {
  fake.on("GET", "/v1/definitions/deals/rows/42/processing")
      .reply(200, R"({"data":{"job":{"id":"j1","status":"missing_info","finishedAt":"t2",)"
                  R"("documents":[{"outcome":"partial"}]}}})");
  // The id is trimmed before it enters the path. missing_info is reported as partial, and
  // finishedAt fills completed_at. For a document, the outcome partial is reported as failed.
  EXPECT_EQ(call("list_deal_processing_jobs", R"({"id":" 42 ","page":1})").json,
            R"({"jobs":[{"completed_at":"t2","created_at":null,"documents":[{"document_type":"","error_message":"",)"
            R"("file_name":"","public_id":"","status":"failed"}],"failed_at":null,"id":"j1","status":"partial",)"
            R"("submitted_at":null}]})");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  // The one job is on page 1, so page 2 is answered as empty without asking the platform.
  EXPECT_EQ(call("list_deal_processing_jobs", R"({"id":"42","page":2})").json, R"({"jobs":[]})");
  EXPECT_TRUE(fake.requests().empty());

  fake.on("GET", "/v1/definitions/deals/rows/43/processing").reply(200, R"({"data":{"job":{"id":7}}})");
  EXPECT_EQ(call("list_deal_processing_jobs", R"({"id":"43","page":0})").json, R"({"jobs":[]})");
}

TEST_F(DealDesk, GroupsListAndDelete) {
  fake.on("GET", "/v1/definitions/deals/groups").reply(200, R"({"data":[{"id":"g1"}]})");
  // Here the data wrapper is removed, unlike in the relays. includeInactive does not change the
  // route.
  EXPECT_EQ(call("list_deal_groups", R"({"includeInactive":true})").json, R"([{"id":"g1"}])");
  fake.on("GET", "/v1/definitions/deals/groups").reply(200, R"({"data":{"id":"g1"}})");
  // An object where the list should be gives an empty list rather than an error.
  EXPECT_EQ(call("list_deal_groups").json, "[]");

  fake.on("DELETE", "/v1/definitions/deals/groups/g1").reply(200, R"({"data":{"deleted":true}})");
  // The id is trimmed for the path, and the platform's answer is replaced by null.
  const Answer deleted = call("delete_deal_group", R"({"id":" g1 "})");
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.json, "null");
}

// Builds the JSON of one status. Doubled braces are fmt's escape for literal ones. The arguments
// are inserted unescaped, so they must not contain quotes or backslashes.
std::string status(const char* id, const char* value) {
  return fmt::format(R"({{"id":"{}","value":"{}","label":"L","tone":"brand","groupLabel":"","isTerminal":false,)"
                     R"("position":1}})",
                     id, value);
}

// Builds the JSON of one page definition, using the key for both the id and the key: "deals" gives
// d-deals. The statuses are placed between the brackets as they are, so the caller joins several
// with commas.
std::string definition(const char* key, const std::string& statuses) {
  return fmt::format(R"({{"id":"d-{}","key":"{}","name":"N","icon":"","object":"","pack":"","templateKey":"",)"
                     R"("tagsEnabled":false,"position":0,"columns":[],"statuses":[{}],"views":[]}})",
                     key, key, statuses);
}

TEST_F(DealDesk, ArchivingAStatusPatchesItsIdOnTheDealsPage) {
  // The same value also exists on the leads page, and the deals page has it in two spellings. This
  // shows that both the page and the exact case decide which id is patched.
  fake.on("GET", "/v1/definitions")
      .reply(200, "{\"data\":[" + definition("leads", status("x", "won")) + "," +
                      definition("deals", status("s-1", "Won") + "," + status("s/2", "won")) + "]}");
  // " won " is trimmed and matches "won" but not "Won", which gives the id s/2, encoded as s%2F2.
  fake.on("PATCH", "/v1/definitions/deals/statuses/s%2F2").reply(200, R"({"data":{}})");
  const Answer answer = call("archive_deal_status", R"({"value":" won "})");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "PATCH");
  // Archiving switches the status off with a PATCH; no DELETE is sent.
  EXPECT_EQ(sent[1].body, R"({"isActive":false})");

  fake.clear_requests();
  EXPECT_EQ(call("archive_deal_status", R"({"value":"WON"})").json, R"("That status is not on this page.")");
  // The definitions read is the one request; with no matching status there is no id to patch.
  EXPECT_EQ(fake.requests().size(), 1u);

  // Without a deals page the message differs, and the matching status on the leads page is not
  // used.
  fake.on("GET", "/v1/definitions").reply(200, "{\"data\":[" + definition("leads", status("x", "won")) + "]}");
  EXPECT_EQ(call("archive_deal_status", R"({"value":"won"})").json, R"("This workspace has no deals page yet.")");
}

TEST_F(DealDesk, ContractsAndOffersOfADeal) {
  fake.on("GET", "/v1/definitions/deals/rows/42/lifecycle")
      .reply(200, R"({"data":{"contract":{"id":"c9","status":"signed","history":[)"
                  R"({"action":"contract.sign","createdAt":"t1"},{"action":"contract.sign","createdAt":"t2"}]}}})");
  // The contract carries the deal's id, 42, and not its own c9. updated is the time of the first
  // history entry, t1, while the signing milestone takes the last matching entry, t2.
  EXPECT_EQ(call("list_deal_contracts", R"({"id":"42"})").json,
            R"([{"id":"42","label":"Contract","status":"signed","signingMethod":null,"externalStatus":null,)"
            R"("documentUrl":null,"documentIsSigned":false,"milestone":"First signed","milestoneAt":"t2",)"
            R"("expiresAt":null,"voidReason":null,"updated":"t1"}])");
  fake.on("GET", "/v1/definitions/deals/rows/42/lifecycle").reply(200, R"({"contract":null})");
  // A null contract means the deal has none and gives an empty list.
  EXPECT_EQ(call("list_deal_contracts", R"({"id":"42"})").json, "[]");

  fake.on("GET", "/v1/definitions/deals/rows/a%2Fb/offers").reply(200, R"({"data":{"offers":[3,{"rowId":"55"},"x"]}})");
  // Entries that are not objects are skipped, unlike the 3 among the heartbeat actions. An offer
  // without a name is labelled from its row id, 55 becoming #55, its status defaults to draft and
  // the absent terms are null.
  EXPECT_EQ(call("list_deal_offers", R"({"id":"a/b"})").json,
            R"([{"id":"55","label":"#55","status":"draft","productType":null,"fundedAmount":null,)"
            R"("totalPayback":null,"netFunding":null,"factorRate":null,"buyRate":null,"apr":null,)"
            R"("paymentAmount":null,"paymentFrequency":null,"repaymentStructure":null,"termDays":null,)"
            R"("termMonths":null,"totalPayments":null,"paymentMethod":null,"originationFee":null,)"
            R"("originationPct":null,"brokerFee":null,"brokerFeePct":null,"otherFees":null,)"
            R"("commissionAmount":null,"commissionPct":null,"effectiveRate":null,"lenderId":null,)"
            R"("lenderName":null,"conditions":null,"externalNotes":null,"internalNotes":null,"expiresAt":null,)"
            R"("presentedAt":null,"created":null,"updated":null}])");
  fake.on("GET", "/v1/definitions/deals/rows/7/offers").reply(403, "");
  // The 403 has no body to take a message from, so the error is made from the status code and its
  // standard phrase.
  EXPECT_EQ(call("list_deal_offers", R"({"id":"7"})").json, R"("HTTP 403 Forbidden")");
}

}  // namespace
}  // namespace vantrel::features::deal_desk
