/*
 * Checks the commands for single records, search, statuses and definitions in the same way as the
 * page commands: script the fake platform, call, then compare request and answer. A table covers
 * the commands whose request is the interesting part, and separate tests cover a trailing question
 * mark, empty answers, typed records and early refusals. The last test needs no platform at all:
 * it changes the session state under its lock and checks which kinds of record can be edited.
 */
#include <gtest/gtest.h>

#include <string>

#include "pages_fixture.hpp"
#include "shell/app_state.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::definitions::testing {
namespace {

// There is no column for the platform's answer, because the test replies to every row with
// `kWhole`.
struct RecordRelay {
  const char* command;
  // Subrecords depend on `childRowId`. With `42` an existing row is linked and `cells` is left out
  // of the body; with an empty id the cells are sent and the id is left out. A single space is not
  // empty here and is sent as an id.
  const char* payload;
  const char* method;
  // Ids are escaped as one segment: link `9/1` becomes `9%2F1` and status `s?1` becomes `s%3F1`.
  const char* path;
  // Values are escaped so they can't add parameters: a search for `&limit=1` stays inside `q` as
  // `%26limit%3D1`. The feed leaves out an empty `kind` or `cursor`, but a single space is kept as
  // `%20`.
  const char* query;
  const char* body;  // nullptr: no body at all
  // Either the relayed answer with sorted keys, or `null` for commands that report only success.
  const char* reply;
};

const RecordRelay kRecordRelays[] = {
    {"app_search", R"({"q":"a b","limit":20,"offset":40})", "GET", "/v1/search", "q=a%20b&limit=20&offset=40",
     nullptr, kSorted},
    {"app_search", R"({"q":"x","limit":-5,"offset":10})", "GET", "/v1/search", "q=x&offset=10", nullptr, kSorted},
    {"app_search", R"({"q":"","limit":0,"offset":0})", "GET", "/v1/search", "q=", nullptr, kSorted},
    {"app_search", R"({"q":"&limit=1","limit":1000000,"offset":0})", "GET", "/v1/search",
     "q=%26limit%3D1&limit=1000000", nullptr, kSorted},
    {"app_record_feed", R"({"key":"deals","rowId":"17","kind":"","cursor":"","limit":0})", "GET",
     "/v1/definitions/deals/rows/17/feed", "", nullptr, kSorted},
    {"app_record_feed", R"({"key":"deals","rowId":"17","kind":"a b","cursor":"x/y=z","limit":20})", "GET",
     "/v1/definitions/deals/rows/17/feed", "kind=a%20b&cursor=x%2Fy%3Dz&limit=20", nullptr, kSorted},
    {"app_record_feed", R"({"key":"deals","rowId":"17","kind":" ","cursor":"","limit":-1})", "GET",
     "/v1/definitions/deals/rows/17/feed", "kind=%20", nullptr, kSorted},
    {"app_set_feed_reaction", R"({"key":"deals","rowId":"17","itemKind":"k","itemId":"7","emoji":"\ud83d\udc4d"})",
     "PUT", "/v1/definitions/deals/rows/17/feed/reactions", "",
     "{\"emoji\":\"\xf0\x9f\x91\x8d\",\"itemId\":\"7\",\"itemKind\":\"k\"}", kSorted},
    {"app_clear_feed_reaction", R"({"key":"deals","rowId":"17","itemKind":"a&b","itemId":"7"})", "DELETE",
     "/v1/definitions/deals/rows/17/feed/reactions", "itemKind=a%26b&itemId=7", nullptr, kSorted},
    {"app_clear_feed_reaction", R"({"key":"deals","rowId":"17","itemKind":"","itemId":""})", "DELETE",
     "/v1/definitions/deals/rows/17/feed/reactions", "itemKind=&itemId=", nullptr, kSorted},
    {"app_follow_record", R"({"key":"deals","rowId":"17"})", "PUT", "/v1/definitions/deals/rows/17/follow", "",
     nullptr, kSorted},
    {"app_unfollow_record", R"({"key":"deals","rowId":"17"})", "DELETE", "/v1/definitions/deals/rows/17/follow", "",
     nullptr, kSorted},
    {"app_record_subrecords", R"({"key":"deals","rowId":"17"})", "GET", "/v1/definitions/deals/rows/17/subrecords",
     "", nullptr, kSorted},
    {"app_add_record_subrecord",
     R"({"key":"deals","rowId":"17","childKey":"lenders","childRowId":"42","cells":{"a":1},"position":3})", "POST",
     "/v1/definitions/deals/rows/17/subrecords", "", R"({"childKey":"lenders","childRowId":"42","position":3})",
     kSorted},
    {"app_add_record_subrecord",
     R"({"key":"deals","rowId":"17","childKey":"lenders","childRowId":"","cells":null,"position":3})", "POST",
     "/v1/definitions/deals/rows/17/subrecords", "", R"({"cells":null,"childKey":"lenders","position":3})", kSorted},
    {"app_add_record_subrecord",
     R"({"key":"deals","rowId":"17","childKey":"","childRowId":" ","cells":{},"position":-1})", "POST",
     "/v1/definitions/deals/rows/17/subrecords", "", R"({"childKey":"","childRowId":" ","position":-1})", kSorted},
    {"app_detach_record_subrecord", R"({"key":"deals","rowId":"17","linkId":"9/1"})", "DELETE",
     "/v1/definitions/deals/rows/17/subrecords/9%2F1", "", nullptr, kSorted},
    {"app_definition_child_pages", R"({"key":"deals"})", "GET", "/v1/definitions/deals/child-pages", "", nullptr,
     kSorted},
    {"app_set_definition_child_pages", R"({"key":"deals","pages":null})", "PUT", "/v1/definitions/deals/child-pages",
     "", R"({"pages":null})", kSorted},
    {"app_set_definition_child_pages", R"({"key":"deals","pages":[]})", "PUT", "/v1/definitions/deals/child-pages",
     "", R"({"pages":[]})", kSorted},
    {"update_definition_status", R"({"key":"deals","statusId":"s1"})", "PATCH", "/v1/definitions/deals/statuses/s1",
     "", "{}", "null"},
    {"update_definition_status", R"({"key":"deals","statusId":"s1","groupId":{}})", "PATCH",
     "/v1/definitions/deals/statuses/s1", "", R"({"groupId":null})", "null"},
    {"update_definition_status", R"({"key":"deals","statusId":"s1","groupId":{"to":null}})", "PATCH",
     "/v1/definitions/deals/statuses/s1", "", R"({"groupId":null})", "null"},
    {"update_definition_status", R"({"key":"deals","statusId":"s1","groupId":{"to":"g"},"isTerminal":false})",
     "PATCH", "/v1/definitions/deals/statuses/s1", "", R"({"groupId":"g","isTerminal":false})", "null"},
    {"update_definition_status",
     R"({"key":"deals","statusId":"s?1","label":null,"tone":"red","groupLabel":"G","isActive":false,"groupId":null})",
     "PATCH", "/v1/definitions/deals/statuses/s%3F1", "", R"({"groupLabel":"G","isActive":false,"tone":"red"})",
     "null"},
    {"remove_definition_status", R"({"key":"deals","statusId":"s1"})", "DELETE", "/v1/definitions/deals/statuses/s1",
     "", nullptr, "null"},
    {"reorder_definition_statuses", R"({"key":"deals","order":[]})", "PUT", "/v1/definitions/deals/statuses/order",
     "", R"({"order":[]})", "null"},
    {"reorder_definition_columns", R"({"key":"deals","order":["b","a"]})", "PUT",
     "/v1/definitions/deals/columns/order", "", R"({"order":["b","a"]})", "null"},
};

// Same loop as for the page commands, but without checks on the authorization header or the
// content type of a body.
TEST_F(PagesTest, RecordCommandsSendTheirRequests) {
  for (const auto& c : kRecordRelays) {
    // Keeps the count below to this row's own request.
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, kWhole);
    const Answer answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.ok) << c.command << " " << c.payload << ": " << answer.json;
    EXPECT_EQ(answer.json, c.reply) << c.command << " " << c.payload;
    const auto requests = fake.requests();
    // Stops the test before `front()` could be used on an empty list.
    ASSERT_EQ(requests.size(), 1u) << c.command << " " << c.payload;
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, c.method) << c.command;
    EXPECT_EQ(sent.path, c.path) << c.command << " " << c.payload;
    EXPECT_EQ(sent.query, c.query) << c.command << " " << c.payload;
    if (c.body) {
      EXPECT_EQ(sent.body, c.body) << c.command << " " << c.payload;
    } else {
      EXPECT_EQ(sent.body, "") << c.command;
      const std::string method = c.method;
      // In this table only `app_follow_record` gets here: a PUT without a body that must still say
      // its length is 0.
      if (method == "POST" || method == "PUT" || method == "PATCH") {
        EXPECT_FALSE(sent.headers.contains("Content-Type")) << c.command;
        EXPECT_EQ(sent.headers.find("Content-Length").value_or(""), "0") << c.command;
      }
    }
  }
}

// The feed request ends in `?` even when it has no parameters. The table can't see this, as its
// query is empty with or without the mark, so the raw `target` is compared.
TEST_F(PagesTest, TheFeedRouteKeepsItsQuestionMark) {
  fake.on("GET", "/v1/definitions/deals/rows/17/feed").reply(200, "{}");
  // An ASSERT, because the next line reads the request this call was supposed to send.
  ASSERT_TRUE(call("app_record_feed", R"({"key":"deals","rowId":"17","kind":"","cursor":"","limit":0})").ok);
  EXPECT_EQ(fake.last_request()->target, "/v1/definitions/deals/rows/17/feed?");
  // Other routes write no "?" without parameters.
  fake.on("GET", "/v1/undo/history").reply(200, "{}");
  fake.on("POST", "/v1/undo/last").reply(200, "{}");
  ASSERT_TRUE(call("app_undo_last", "{}").ok);
  EXPECT_EQ(fake.last_request()->target, "/v1/undo/last");
}

// A 204 has no body, and the command turns that into `null` instead of failing.
TEST_F(PagesTest, SearchAnswersNullForNoContent) {
  fake.on("GET", "/v1/search").reply(204);
  const Answer answer = call("app_search", R"({"q":"x","limit":0,"offset":0})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
}

// These commands read the answer as a record, so defaults and shape errors matter as well as the
// request.
TEST_F(PagesTest, StatusesAndDefinitionsAnswerTheirRecords) {
  fake.on("POST", "/v1/definitions/deals/statuses")
      .reply(200, R"({"data":{"id":"s1","value":"v","label":"L","tone":"t","groupLabel":"G","isTerminal":false,"position":0}})");
  Answer answer = call("add_definition_status",
                       R"({"key":"deals","value":"v","label":"L","tone":"t","groupLabel":"G","isTerminal":false})");
  EXPECT_TRUE(answer.ok) << answer.json;
  // `isActive` isn't in the platform's answer; it is filled in as true. The record keeps its own
  // member order, while the request body below is sorted.
  EXPECT_EQ(answer.json,
            R"({"id":"s1","value":"v","label":"L","tone":"t","groupLabel":"G","isTerminal":false,"position":0,"isActive":true})");
  // `key` chooses the path and isn't repeated in the body.
  EXPECT_EQ(fake.last_request()->body,
            R"({"groupLabel":"G","isTerminal":false,"label":"L","tone":"t","value":"v"})");

  // Used twice below, once inside a `data` envelope and once bare, so that the envelope is the
  // only difference between the two answers.
  const std::string definition =
      R"({"id":"d1","key":"deals","name":"Deals","icon":"i","object":"o","pack":"p","templateKey":"t",)"
      R"("tagsEnabled":false,"position":0,"columns":[],"statuses":[],"views":[]})";
  fake.on("PATCH", "/v1/definitions/deals")
      .reply(200, R"({"data":)" + definition + "}")
      .times(1)
      .reply(200, definition)
      .times(1)
      .reply(200, "");
  answer = call("update_definition", R"({"key":"deals","tagsEnabled":false,"name":null})");
  EXPECT_TRUE(answer.ok) << answer.json;
  // The null `name` is left out as unchanged, but `false` is a real value and is sent.
  EXPECT_EQ(fake.last_request()->body, R"({"tagsEnabled":false})");
  EXPECT_TRUE(answer.json.starts_with(R"({"id":"d1","key":"deals")")) << answer.json;
  // The same definition without its envelope is refused, with a sentence of its own rather than
  // the usual `unexpected response shape`.
  answer = call("update_definition", R"({"key":"deals"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(R"("The board came back in a shape this app does not know: )")) << answer.json;
  // An update that changes nothing is still sent, as an empty object.
  EXPECT_EQ(fake.last_request()->body, "{}");
  answer = call("update_definition", R"({"key":"deals"})");
  EXPECT_TRUE(answer.json.starts_with(R"("The board came back in a shape this app does not know: )")) << answer.json;
}

TEST_F(PagesTest, RecordCommandsRefuseBeforeSending) {
  // `cells` must be present even when a row is only linked, although the relay table shows that
  // null is accepted for it. `position` may be negative but not a fraction.
  const vantrel::testing::Refusal cases[] = {
      {"app_search", R"({"q":"x","limit":20.5,"offset":0})", "invalid args `limit` for command `app_search`: ..."},
      {"app_search", R"({"q":"x","offset":0})",
       "invalid args `limit` for command `app_search`: command app_search missing required key limit"},
      {"app_add_record_subrecord",
       R"({"key":"deals","rowId":"17","childKey":"lenders","childRowId":"42","position":3})",
       "invalid args `cells` for command `app_add_record_subrecord`: command app_add_record_subrecord missing "
       "required key cells"},
      {"app_add_record_subrecord",
       R"({"key":"deals","rowId":"17","childKey":"lenders","childRowId":"42","cells":{},"position":1.5})",
       "invalid args `position` for command `app_add_record_subrecord`: ..."},
      {"app_follow_record", R"({"key":"deals","rowId":" "})", "That row id is empty."},
      {"app_record_feed", R"({"key":"","rowId":"1","kind":"","cursor":"","limit":0})", "That definition key is empty."},
      {"app_detach_record_subrecord", R"({"key":"deals","rowId":"17","linkId":""})", "That link id is empty."},
      {"update_definition_status", R"({"key":"deals","statusId":""})", "That status id is empty."},
      {"remove_definition_status", R"({"key":"deals","statusId":" "})", "That status id is empty."},
      {"update_definition", R"({"key":""})", "That definition key is empty."},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, fake, cases);
}

// Walks through three sessions: signed in without a CRM token, signed in with one, and signed out.
// Each must give the right reason, or none, for every kind of record.
TEST_F(PagesTest, WriteCapabilityFollowsTheSession) {
  // Calls the command anew each time, so the result reflects the session as it is at that moment.
  const auto entries = [&] {
    const Answer answer = call("entity_write_capability");
    EXPECT_TRUE(answer.ok);
    return answer.json;
  };
  const char* kinds[][2] = {{"zub_lead", "leads"},           {"zub_facility", "deals"},
                            {"zub_offer", "offers"},         {"zub_submission", "submissions"},
                            {"zub_counterparty", "merchants"}, {"zub_capital_source", "lenders"},
                            {"zub_task", "tasks"}};
  // Builds the expected JSON by hand. A `reason_of` of `app` selects the sentence that names the
  // kind's own noun, an empty one means the kind is writable, and other text is used as it stands.
  const auto expected = [&](const std::string& reason_of, bool crm) {
    std::string out = "[";
    for (const auto& k : kinds) {
      // The string starts as `[`, so a size over 1 means an entry is already there and a comma is
      // due.
      if (out.size() > 1) out += ",";
      std::string reason = reason_of;
      if (reason == "app")
        reason = std::string("This workspace keeps its ") + k[1] + " on its own board — the CRM grid is read-only here.";
      out += std::string(R"({"entity":")") + k[0] + R"(","writable":)" + (reason.empty() ? "true" : "false") +
             R"(,"reason":")" + reason + R"(","crmBacked":)" + (crm ? "true" : "false") + "}";
    }
    return out + "]";
  };
  EXPECT_EQ(entries(), expected("app", false));
  // Spells one sentence out in full, so the check doesn't rest only on the text that `expected`
  // puts together.
  EXPECT_NE(entries().find("This workspace keeps its deals on its own board — the CRM grid is read-only here."),
            std::string::npos);
  {
    // The inner block lets go of the state before `entries` runs the command, which has to read
    // the same session.
    auto state = shell::lock_state(env.app);
    state->crm_access_token = "crm";
  }
  // With a CRM token everything becomes writable and `crmBacked` turns true.
  EXPECT_EQ(entries(), expected("", true));
  {
    auto state = shell::lock_state(env.app);
    state->device_token.reset();
    state->crm_access_token.reset();
  }
  EXPECT_EQ(entries(), expected("Signed out — sign in again to edit these records.", false));
  // The whole answer comes from the session; asking for it must not send a request.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::definitions::testing
