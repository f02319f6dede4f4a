/*
 * Runs the deal commands by name with JSON payloads against a scripted HTTP server and pins three
 * things: the answer's text, the refusal sentence, and the requests that went out. Most tests
 * first script the page definitions, because commands use them to turn cell ids into deal fields,
 * then script the row replies, call a command and compare. A reply scripted for a route stays
 * until the same route is scripted again, while the request log grows until it is cleared. Tests
 * that run several calls therefore clear the log before counting requests or indexing into it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/app_request.hpp"
#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/deals/commands.hpp"
#include "features/deals/deal_row.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::deals {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::RelayCase;

// The parts of a page status that differ between tests; page() fills in the rest. group is written
// as groupLabel, which the commands trim and lower-case into a stage, so " Funding" and "funding"
// name the same stage.
struct Status {
  const char* value;
  const char* group;
  int position;
};

// A page definition as the platform lists it: columns as {id, source}, statuses in page order.
Json page(const std::string& key, std::vector<std::pair<const char*, const char*>> columns,
          std::vector<Status> statuses = {}) {
  Json cols = Json::array();
  // Each column gets position 0, so the order of the list is the only order the columns carry.
  for (const auto& [id, source] : columns)
    cols.push_back(Json::object({{"id", id}, {"label", ""}, {"kind", "text"}, {"source", source}, {"position", 0},
                                 {"defaultEnabled", true}, {"priority", 0}, {"minWidth", 0}, {"alignEnd", false}}));
  Json sts = Json::array();
  // The id is "s-" plus the value, so a command that sent a status's id where its value belongs
  // would show up in the expected request bodies.
  for (const auto& s : statuses)
    sts.push_back(Json::object({{"id", std::string("s-") + s.value}, {"value", s.value}, {"label", s.value},
                                {"tone", "success"}, {"groupLabel", s.group}, {"isTerminal", false},
                                {"position", s.position}}));
  // The id differs from the key for the same reason: the request paths below hold the key, as in
  // /v1/definitions/deals, and not "def-deals".
  return Json::object({{"id", "def-" + key}, {"key", key}, {"name", "n"}, {"icon", ""}, {"object", ""}, {"pack", ""},
                       {"templateKey", ""}, {"tagsEnabled", false}, {"position", 0}, {"columns", cols},
                       {"statuses", sts}, {"views", Json::array()}});
}

// Pairs of column id and source. Rows key their cells by the id, so a cell "cn" holds the deal's
// name and an edit of notes has to be sent as "cnotes".
const std::vector<std::pair<const char*, const char*>> kDealColumns{
    {"cn", "deal.name"}, {"cm", "deal.merchant"}, {"cnotes", "deal.notes"}, {"cf", "deal.funded_amount"}};

std::string body_of(const Json& value) { return json::write(value); }

class DealPageCommands : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // A failed command carries its sentence as a JSON string, which is unquoted here. Text that is
  // no JSON string comes back as it is, so the caller's comparison prints what really arrived. The
  // check on ok doesn't stop the test.
  static std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    auto value = json::parse(answer.json);
    return value && value->is_string() ? value->get<std::string>() : answer.json;
  }

  // The second page's key differs from "deals" only in case and has no columns, so a lookup that
  // picked it would lose the deal cells. The offers page has two columns whose source ends in
  // ".deal", od before od2, for the test of which one takes the link. Passing false for
  // with_offers gives a workspace without that page.
  void serve_pages(std::vector<Status> statuses = {}, bool with_offers = true) {
    Json list = Json::array({page("deals", kDealColumns, statuses), page("Deals", {})});
    if (with_offers) list.push_back(page("offers", {{"o1", "offer.lender"}, {"od", "offer.deal"}, {"od2", "x.deal"}}));
    list.push_back(page("lenders", {{"l1", "lender.name"}, {"l2", "lender.status"}}));
    fake.on("GET", "/v1/definitions").reply(200, body_of(Json::object({{"data", list}})));
  }

  // Scripts the read-back that follows a write. The id goes into the path unencoded, so pass only
  // ids that percent-encoding leaves unchanged.
  void serve_deal_row(const std::string& id) {
    fake.on("GET", "/v1/definitions/deals/rows/" + id)
        .reply(200, body_of(Json::object({{"data", Json::object({{"id", id}, {"cells", {{"cn", "Acme deal"}}}})}})));
  }

  // Flattens each logged request to "METHOD path?query body", leaving out an empty query or body,
  // so that one vector comparison checks the order, the count and the content together. Headers
  // are not part of it.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query) + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

TEST_F(DealPageCommands, ListDealsSearchesNameAndMerchantOnly) {
  serve_pages();
  // Row 1 matches by name and row 2 by the label inside its merchant cell, which is itself JSON
  // text. Row 3 has the word only in its notes, so it must stay out.
  Json rows = Json::array({
      Json::object({{"id", "1"}, {"cells", {{"cn", "ACME Funding"}}}}),
      Json::object({{"id", "2"}, {"cells", {{"cn", "Other"}, {"cm", R"({"id":"m","label":"the acme shop"})"}}}}),
      Json::object({{"id", "3"}, {"cells", {{"cn", "Third"}, {"cnotes", "acme in notes"}}}}),
  });
  fake.on("GET", "/v1/definitions/deals/rows").reply(200, body_of(Json::object({{"data", rows}})));
  // The search is trimmed and compared without case: " ACM " becomes "acm", which is found in
  // "ACME Funding" and in "the acme shop".
  const auto answer = call("list_deals", R"({"search":" ACM "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto value = json::parse(answer.json);
  ASSERT_TRUE(value);
  ASSERT_EQ((*value)["deals"].size(), 2u);
  EXPECT_EQ((*value)["deals"][0]["id"], "1");
  EXPECT_EQ((*value)["deals"][1]["id"], "2");
  EXPECT_EQ((*value)["total"], 2);
  EXPECT_EQ((*value)["hasNext"], false);
  // The search is applied to the rows that came back; it is not sent as a query.
  EXPECT_EQ(fake.last_request()->query, "");

  // A missing, null or blank search means no filter, so all three rows come back.
  for (const char* payload : {R"({})", R"({"search":null})", R"({"search":"  "})"}) {
    const auto all = call("list_deals", payload);
    ASSERT_TRUE(all.ok) << payload;
    EXPECT_EQ((*json::parse(all.json))["total"], 3) << payload;
  }
  // An object without "data" is not taken for an empty page. Only the start of the sentence is
  // compared, since it goes on after the colon.
  fake.on("GET", "/v1/definitions/deals/rows").reply(200, R"({"rows":[]})");
  EXPECT_TRUE(error_of(call("list_deals")).starts_with("The deals page answered a shape this app does not know: "));
}

// The listing reads its rows from the answer's text; every answer must come out as the rows read from
// the answer as a value would give: the same deals, or the same sentence word for word.
TEST_F(DealPageCommands, ListDealsReadsEveryShapeAsTheRowsOfTheValue) {
  serve_pages();
  // Built from the same page the server hands out, so the expected deals are mapped through the
  // same columns as the command's.
  const auto definition = records::from_value<records::BoardDefinition>(page("deals", kDealColumns));
  ASSERT_TRUE(definition);
  const char* answers[] = {
      R"({"data":[{"id":"1","cells":{"c\u006E":"Ac\u006De \"x\"","cm":"{\"id\":7,\"label\":\"M\"}","cf":12}},)"
      R"(["2",{"cn":"two"}],{"cells":{"cn":"early","cn":"late"},"id":"3","id":"4","more":[[{}],null]}]})",
      R"([{"id":"1"},{"id":"2","cells":{}},["3"]])",
      R"({"data":{"data":[]}})",
      R"({"rows":[]})",
      R"({"data":[{"id":5}]})",
      R"([{"id":"a","cells":null}])",
      R"([{"cells":3,"id":7}])",
      R"([["a",{},1]])",
      R"([{"cells":{"cn":"x"}}])",
      "",
  };
  for (const char* body : answers) {
    fake.on("GET", "/v1/definitions/deals/rows").reply(200, body);
    const auto answer = call("list_deals");
    const std::string text = body;
    // Empty text is no JSON document, so null stands in for it. The parse result is dereferenced
    // unchecked, which means a body added to the list must be either empty or valid JSON.
    const Json value = text.empty() ? Json(nullptr) : *json::parse(text);
    // The expectation is computed from the value rather than written out, so a new body needs no
    // expected text beside it.
    auto rows =
        rows_from_data(api::take_data(value), "The deals page answered a shape this app does not know: ");
    if (!rows) {
      EXPECT_EQ(error_of(answer), rows.error().message) << body;
      continue;
    }
    ASSERT_TRUE(answer.ok) << body << answer.json;
    // Only the deals and the total are filled in; the other members keep their defaults, and the
    // command's answer has to match those too.
    DealPage expected;
    for (const auto& row : *rows) expected.deals.push_back(deal_from_row(*definition, row));
    expected.total = static_cast<int64_t>(expected.deals.size());
    // Compared as text, so the order of keys and the way numbers are written count as well as the
    // values.
    EXPECT_EQ(answer.json, records::to_text(expected)) << body;
  }
}

TEST_F(DealPageCommands, GetDealEncodesTheIdAndWritesAllKeysInOrder) {
  serve_pages();
  // The slash, space and question mark become %2F, %20 and %3F; left raw, the slash would split
  // the path and the question mark would start a query. The reply is a bare row without "data",
  // which get_deal also accepts.
  fake.on("GET", "/v1/definitions/deals/rows/a%2Fb%20%3F").reply(200, R"({"id":"a/b ?","cells":{"cf":"12.5"}})");
  const auto answer = call("get_deal", R"({"id":"a/b ?"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.json.starts_with(R"({"id":"a/b ?","name":"","facilityNumber":"")")) << answer.json;
  // Only one cell is filled, yet all 72 keys are written; a field without a value, such as name,
  // comes out empty instead of being dropped.
  EXPECT_EQ((*json::parse(answer.json)).size(), 72u);
  EXPECT_EQ(fake.last_request()->path, "/v1/definitions/deals/rows/a%2Fb%20%3F");
}

TEST_F(DealPageCommands, DealStatusesSortStablyByPosition) {
  // b and c share position 5 and b is listed first, so the sorted order must be a, b, c. A sort
  // that is not stable could swap the last two.
  serve_pages({{"b", " Funding ", 5}, {"a", "intake", 1}, {"c", "x", 5}});
  const auto answer = call("list_deal_statuses");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json,
            R"([{"value":"a","label":"a","color":"#16a34a","stage":"intake","queue":"intake","displayOrder":1,"isSystem":false,"isTerminal":false},)"
            R"({"value":"b","label":"b","color":"#16a34a","stage":"funding","queue":"funding","displayOrder":5,"isSystem":false,"isTerminal":false},)"
            R"({"value":"c","label":"c","color":"#16a34a","stage":"x","queue":"x","displayOrder":5,"isSystem":false,"isTerminal":false}])");
}

TEST_F(DealPageCommands, DetailCountsOpenTasksSubmissionsAndLead) {
  serve_pages();
  // The funded amount arrives as the string "250" and has to come out as the number 250.0.
  fake.on("GET", "/v1/definitions/deals/rows/D1/detail")
      .reply(200, R"({"data":{"deal":{"id":"D1","cells":{"cf":"250"}},"relations":{"submissions":[1,2,3],"lead":false},)"
                  R"("tasks":[{"status":"completed"},{"status":"cancelled"},{"status":"Completed"},{}]}})");
  const auto answer = call("get_deal_detail", R"({"id":"D1"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto value = *json::parse(answer.json);
  // Task statuses are compared exactly: "completed" and "cancelled" are closed, while "Completed"
  // and the task without a status count as open, which makes 2.
  EXPECT_EQ(value["stats"]["openTasks"], 2);
  EXPECT_EQ(value["stats"]["totalSubmissions"], 3);
  EXPECT_EQ(value["stats"]["totalFunded"], 250.0);
  EXPECT_EQ(value["stats"]["daysInPipeline"], 0);
  // lead is false in the reply and the count is still 1, so the value is not read as a yes or no.
  EXPECT_EQ(value["leadCount"], 1);

  // A reply whose deal is null is an error here, not an empty detail.
  fake.on("GET", "/v1/definitions/deals/rows/D1/detail").reply(200, R"({"data":{"deal":null}})");
  EXPECT_TRUE(error_of(call("get_deal_detail", R"({"id":"D1"})"))
                  .starts_with("The deals page answered a shape this app does not know: "));
}

TEST_F(DealPageCommands, MoveDealTakesTheSmallestPositionOfTheStage) {
  // Both statuses belong to the funding stage once their groups are trimmed and lower-cased. f1
  // stands second in the list but has position 10 against 20, so position decides and not list
  // order.
  serve_pages({{"f2", "funding", 20}, {"f1", " Funding", 10}});
  fake.on("POST", "/v1/definitions/deals/rows/D1/transition").reply(200, "{}");
  serve_deal_row("D1");
  const auto answer = call("move_deal", R"({"id":"D1","stage":"  Funding "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json)->size(), 72u);
  // The definitions are read twice: first to choose the status, then again for the read-back that
  // turns the row into a deal. The stage goes out normalised, "  Funding " as "funding".
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /v1/definitions",
                        R"(POST /v1/definitions/deals/rows/D1/transition {"reason":"","stage":"funding","status":"f1"})",
                        "GET /v1/definitions", "GET /v1/definitions/deals/rows/D1"}));

  fake.clear_requests();
  EXPECT_EQ(error_of(call("move_deal", R"({"id":"D1","stage":"Closed"})")),
            "This workspace's Deals page has no status in the closed stage, so there is nowhere to move the deal to. "
            "Add one on the Deals page, then try again.");
  // With no status in the stage the command stops after reading the definitions; no transition is
  // posted.
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /v1/definitions"});
}

TEST_F(DealPageCommands, UpdateDealChecksTheWholeEditBeforeWriting) {
  serve_pages();
  fake.on("POST", "/v1/definitions/deals/rows/D1/transition").reply(200, "{}");
  fake.on("PATCH", "/v1/definitions/deals/rows/D1").reply(200, "{}");
  serve_deal_row("D1");
  // A null error means the edit must succeed; otherwise it is the whole expected sentence. In both
  // cases requests lists everything that may be sent.
  struct Case {
    const char* patch;
    std::vector<std::string> requests;
    const char* error;
  };
  const std::string defs = "GET /v1/definitions", row = "GET /v1/definitions/deals/rows/D1";
  // A status goes through the transition route first, and the other fields follow in one PATCH
  // keyed by column id. A status that is not a string, like 5, is sent as "". The unknown field
  // "colour" stops the whole edit before the valid status is posted, so no half of it is stored.
  // An empty patch writes nothing but still reads the deal back, and a patch that is no object is
  // refused before the first request.
  const Case cases[] = {
      {R"({"status":"won","notes":"n"})",
       {defs, R"(POST /v1/definitions/deals/rows/D1/transition {"reason":"","stage":"","status":"won"})",
        R"(PATCH /v1/definitions/deals/rows/D1 {"cells":{"cnotes":"n"}})", defs, row},
       nullptr},
      {R"({"status":5,"notes":"n"})",
       {defs, R"(POST /v1/definitions/deals/rows/D1/transition {"reason":"","stage":"","status":""})",
        R"(PATCH /v1/definitions/deals/rows/D1 {"cells":{"cnotes":"n"}})", defs, row},
       nullptr},
      {R"({})", {defs, defs, row}, nullptr},
      {R"({"status":"won","colour":"x"})",
       {defs},
       "This workspace's Deals page has no column for “colour”, so that edit has nowhere to be stored. Add the "
       "column on the Deals page, then save again."},
      {R"([])", {}, "That edit was not a set of fields."},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    // The patch is spliced in as raw JSON so that a case can also hold something other than an
    // object, such as [].
    const auto answer = call("update_deal", std::string(R"({"id":"D1","patch":)") + c.patch + "}");
    if (c.error)
      EXPECT_EQ(error_of(answer), c.error) << c.patch;
    else
      EXPECT_TRUE(answer.ok) << c.patch << answer.json;
    EXPECT_EQ(sent(), c.requests) << c.patch;
  }
}

TEST_F(DealPageCommands, CloseAnswersAMapWithTheDealSorted) {
  serve_pages();
  fake.on("POST", "/v1/definitions/deals/rows/D1/close").reply(200, R"({"data":{"closing":{"id":1}}})");
  serve_deal_row("D1");
  const auto answer = call("app_close_deal", R"({"id":"D1","body":{}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto value = *json::parse(answer.json);
  // Written as a map: the deal's keys come out sorted, not in the record's order.
  EXPECT_EQ(answer.json, json::write(value));
  EXPECT_EQ(value["deal"].size(), 72u);
  EXPECT_EQ(value["deal"]["id"], "D1");
  EXPECT_EQ(value["closing"], Json::object({{"id", 1}}));
  // The reply has no task, and the answer gives it as null.
  EXPECT_TRUE(value["task"].is_null());
  EXPECT_EQ(fake.requests()[0].body, "{}");
  fake.clear_requests();
  // A body that is not an object is refused before the close is posted, hence the empty log.
  EXPECT_EQ(error_of(call("app_close_deal", R"({"id":"D1","body":[]})")), "The close was not sent as a set of fields.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DealPageCommands, PullNextDealChecksTheRoleAndReadsA404AsEmpty) {
  serve_pages();
  // The payload names no role, so the request has to carry "opener".
  fake.on("POST", "/v1/definitions/deals/queues/q1/pull").reply(200, R"({"data":{"id":"D5","cells":{}}})");
  auto answer = call("pull_next_deal", R"({"queue":"q1"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.json.starts_with(R"({"id":"D5",)"));
  EXPECT_EQ(fake.last_request()->body, R"({"role":"opener"})");

  // A 404 means the queue has nothing to give, so the command succeeds with null instead of
  // failing.
  fake.on("POST", "/v1/definitions/deals/queues/q1/pull").reply(404, R"({"error":{"message":"none"}})");
  answer = call("pull_next_deal", R"({"queue":"q1","role":"closer"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");

  // Only the HTTP status makes a pull empty. This 409 mentions 404 in its message and must still
  // come out as an error; position 0 means the sentence starts with that message.
  fake.on("POST", "/v1/definitions/deals/queues/q1/pull").reply(409, R"({"error":{"message":"busy 404"}})");
  EXPECT_EQ(error_of(call("pull_next_deal", R"({"queue":"q1"})")).find("busy 404"), 0u);
}

// Each entry holds a command, its payload and the exact sentence. Ids made of spaces count as
// empty, and role and document type names are matched with case, so "Closer" and "Other" are
// refused.
TEST_F(DealPageCommands, RefusalsSendNothing) {
  // The empty file list is reported ahead of the unknown document type "nope". For base64, "YQ"
  // lacks its padding, and "YR==" has padding but leaves non-zero bits after its single byte,
  // where "YQ==" would be the proper form of "a"; both are refused. The outcome id " 42 " is
  // refused because a plain number is not a row id on the Deals page.
  expect_refusals({
      {"pull_next_deal", R"({"queue":"q1","role":"Closer"})", "that is not a deal role this app assigns"},
      {"pull_next_deal", R"({"queue":" ","role":"opener"})", "That queue id is empty."},
      {"set_deal_role", R"({"dealId":"D1","role":"opener","userIds":["a","b"]})",
       "A deal role holds one person here — pick one."},
      {"set_deal_role", R"({"dealId":"D1","role":"processor","userIds":[]})", "that is not a deal role this app assigns"},
      {"get_deal_outcome", R"({"id":" 42 "})", "Servicing is kept for deals on this workspace's Deals page."},
      {"app_transition_deal", R"({"id":"D1","status":"s","cells":[1]})", "Those extra fields were not a set of cells."},
      {"app_transition_deal", R"({"id":" ","status":"s"})", "That deal id is empty."},
      {"get_deal", R"({"id":""})", "That deal id is empty."},
      {"get_deal_detail", R"({"id":"  "})", "That deal id is empty."},
      {"move_deal", R"({"id":"","stage":"x"})", "That deal id is empty."},
      {"run_deal_research", R"({"id":"  "})", "That deal id is empty."},
      {"regenerate_deal_ai", R"({"id":" "})", "That deal id is empty."},
      {"accept_offer", R"({"id":"  "})", "That offer row has no id."},
      {"update_offer_relationships", R"({"id":" "})", "That offer row has no id."},
      {"app_transition_definition_offer", R"({"key":" ","rowId":"r","action":"a"})", "That definition key is empty."},
      {"app_transition_definition_offer", R"({"key":"k","rowId":"","action":"a"})", "That row id is empty."},
      {"upload_deal_documents", R"({"id":"D1","files":[],"documentType":"nope"})", "Pick at least one file to upload."},
      {"upload_deal_documents", R"({"id":"D1","files":[{"name":"a","mime":"","data_b64":""}],"documentType":"Other"})",
       "That document type is not one this app defines."},
      {"upload_deal_documents", R"({"id":" ","files":[{"name":"a","mime":"","data_b64":""}],"documentType":"other"})",
       "That deal id is empty."},
      {"upload_deal_documents", R"({"id":"D1","files":[{"name":"a.pdf","mime":"","data_b64":"YQ"}],"documentType":"other"})",
       "a.pdf did not arrive intact — try again"},
      {"upload_deal_documents", R"({"id":"D1","files":[{"name":"a.pdf","mime":"","data_b64":"YR=="}],"documentType":"other"})",
       "a.pdf did not arrive intact — try again"},
  });
}

TEST_F(DealPageCommands, RelaysSendOneRequest) {
  // Each entry gives the command, payload, method, path, query, body (null for none) and which
  // part of the reply becomes the answer. Encoding differs by place only in the characters met: "a
  // b/c" becomes a%20b%2Fc in the query and "r 1" becomes r%201 in the path. One user id is sent
  // as the assignee, and an empty list is sent as an empty assignee.
  const RelayCase cases[] = {
      {"app_deal_transition_requirements", R"({"id":"D1","to":"a b/c"})", "GET",
       "/v1/definitions/deals/rows/D1/transition/requirements", "to=a%20b%2Fc", nullptr, Gives::data},
      {"app_deal_closings", R"({"id":"D1"})", "GET", "/v1/definitions/deals/rows/D1/closings", "", nullptr, Gives::data},
      {"set_deal_role", R"({"dealId":"D1","role":"closer","userIds":["u1"]})", "PUT",
       "/v1/definitions/deals/rows/D1/assignee/closer", "", R"({"assignee":"u1"})", Gives::null},
      {"set_deal_role", R"({"dealId":"D1","role":"opener","userIds":[]})", "PUT",
       "/v1/definitions/deals/rows/D1/assignee/opener", "", R"({"assignee":""})", Gives::null},
      {"app_transition_definition_offer", R"({"key":"offers","rowId":"r 1","action":"present"})", "POST",
       "/v1/definitions/offers/rows/r%201/transition", "", R"({"action":"present"})", Gives::whole},
  };
  expect_relays(cases);
}

TEST_F(DealPageCommands, TransitionDealSendsReasonAndNonEmptyCells) {
  serve_pages();
  fake.on("POST", "/v1/definitions/deals/rows/D1/transition").reply(200, "{}");
  serve_deal_row("D1");
  struct Case {
    const char* payload;
    const char* body;
  };
  // The status goes out exactly as given, spaces included. reason is present even when it was left
  // out, as "", while cells that are missing or empty are dropped from the body.
  const Case cases[] = {
      {R"({"id":"D1","status":" won "})", R"({"reason":"","status":" won "})"},
      {R"({"id":"D1","status":"won","reason":"r","cells":{}})", R"({"reason":"r","status":"won"})"},
      {R"({"id":"D1","status":"won","cells":{"c":1}})", R"({"cells":{"c":1},"reason":"","status":"won"})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    ASSERT_TRUE(call("app_transition_deal", c.payload).ok) << c.payload;
    EXPECT_EQ(fake.requests().at(0).body, c.body) << c.payload;
    // The three requests are the transition, the definitions and the row that is read back.
    EXPECT_EQ(fake.requests().size(), 3u) << c.payload;
  }
}

TEST_F(DealPageCommands, PaymentsAreFetchedScheduleBySchedule) {
  // Entries that are no objects, here "x" and the 1 among the payments, are skipped without an
  // error. Negative schedule ids are valid and get their own request.
  fake.on("GET", "/v1/payment-schedules").reply(200, R"({"data":[{"id":3},{"id":-3},"x"]})");
  fake.on("GET", "/v1/payment-schedules/3/payments").reply(200, R"({"data":[{"id":11},1]})");
  fake.on("GET", "/v1/payment-schedules/-3/payments").reply(200, R"({"data":[{"id":12}]})");
  // An id that reads as a number is looked up by facility: " +007 " is trimmed and parsed to 7.
  // Other ids, the empty one included, go out as dealRowId.
  const auto answer = call("list_deal_payments", R"({"id":" +007 "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v1/payment-schedules?facilityId=7",
                                              "GET /v1/payment-schedules/3/payments",
                                              "GET /v1/payment-schedules/-3/payments"}));
  auto value = *json::parse(answer.json);
  ASSERT_EQ(value.size(), 2u);
  // Payment ids arrive as numbers and are answered as strings, in the order of their schedules.
  EXPECT_EQ(value[0]["id"], "11");
  EXPECT_EQ(value[1]["id"], "12");

  // A schedule id must be an integer, so 7.0 and "7" count as missing. One object without an id
  // fails the whole list, even after a good one.
  for (const char* schedules : {R"({"data":[{"id":7.0}]})", R"({"data":[{"id":"7"}]})", R"({"data":[{"id":3},{}]})"}) {
    fake.on("GET", "/v1/payment-schedules").reply(200, schedules);
    EXPECT_EQ(error_of(call("list_deal_payments", R"({"id":"D1"})")),
              "A payment schedule on this deal came back without its id.")
        << schedules;
  }
  fake.clear_requests();
  // Here data that is no array gives an empty list, unlike the deals page, which answers an error.
  fake.on("GET", "/v1/payment-schedules").reply(200, R"({"data":{}})");
  ASSERT_EQ(call("list_deal_schedules", R"({"id":""})").json, "[]");
  EXPECT_EQ(fake.last_request()->query, "dealRowId=");
}

TEST_F(DealPageCommands, OutcomeIsFoundByRowIdInPageShape) {
  // The row d1 comes first to show that the reply is searched again by exact row id, even though
  // the query already asks for D1. The amount is in minor units, so 12345 becomes 123.45, and the
  // keys are renamed from camel case to snake case.
  fake.on("GET", "/v1/servicing/outcomes")
      .reply(200, R"({"data":[{"rowId":"d1"},{"rowId":"D1","fundedAmountMinor":12345,"dealStatus":"x"}]})");
  const auto answer = call("get_deal_outcome", R"({"id":" D1 "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"deal_status":"x","funded_amount":123.45,"row_id":"D1"})");
  EXPECT_EQ(fake.last_request()->query, "rowId=D1");
}

TEST_F(DealPageCommands, ResearchAndAiRewriteReadTheirAnswers) {
  fake.on("POST", "/v1/definitions/deals/rows/D1/ai/research").reply(200, R"({"data":{"name":"Run 1"}})");
  // The answer is just the run's name as a JSON string, quotes included.
  auto answer = call("run_deal_research", R"({"id":" D1 "})");
  EXPECT_EQ(answer.json, R"("Run 1")");
  EXPECT_EQ(fake.last_request()->body, "{}");
  struct Case {
    const char* reply;
    const char* message;
  };
  // One insight takes the singular. A reply without the expected members still succeeds, with an
  // empty model name, which leaves two spaces in the sentence, and a count of 0.
  const Case cases[] = {
      {R"({"data":{"insights":[1],"model":"m"}})", "AI read rewritten by m — 1 insight."},
      {R"({"data":{"insights":[1,2,3],"model":"m"}})", "AI read rewritten by m — 3 insights."},
      {R"([1])", "AI read rewritten by  — 0 insights."},
  };
  for (const auto& c : cases) {
    fake.on("POST", "/v1/definitions/deals/rows/D1/ai/insights").reply(200, c.reply);
    answer = call("regenerate_deal_ai", R"({"id":"D1 "})");
    // The message passes through the JSON writer so that the expected text has the same quoting
    // and escaping as the answer.
    EXPECT_EQ(answer.json, std::string(R"({"status":"accepted","processorDispatched":false,"skipReason":"","message":)") +
                               json::write(Json(c.message)) + "}")
        << c.reply;
  }
}

TEST_F(DealPageCommands, AnalysesShareOneShapeRule) {
  struct Case {
    const char* command;
    const char* path;
    const char* noun;
  };
  // These commands do not trim the id: " D1" keeps its space and reaches the path as %20D1.
  const Case cases[] = {
      {"deal_credit_report_analysis", "/v1/definitions/deals/rows/%20D1/credit-reports", "credit reports"},
      {"deal_tax_return_analysis", "/v1/definitions/deals/rows/%20D1/tax-returns", "tax returns"},
      {"deal_bank_statement_analysis", "/v1/definitions/deals/rows/%20D1/bank-statements", "bank statements"},
  };
  for (const auto& c : cases) {
    fake.on("GET", c.path).reply(200, R"({"data":[]})");
    EXPECT_EQ(call(c.command, R"({"id":" D1"})").json, "[]") << c.command;
    // An empty array is a valid answer, but an object is refused with a sentence that names the
    // kind of report.
    fake.on("GET", c.path).reply(200, R"({"data":{}})");
    EXPECT_TRUE(error_of(call(c.command, R"({"id":" D1"})"))
                    .starts_with(std::string("The ") + c.noun + " came back in a shape this app does not know: "))
        << c.command;
  }
  fake.on("GET", "/v1/definitions/deals/rows/D1/processing").reply(200, R"({"data":null})");
  EXPECT_TRUE(error_of(call("deal_processing", R"({"id":"D1"})"))
                  .starts_with("The processing ledger came back in a shape this app does not know: "));
}

TEST_F(DealPageCommands, OfferActionsPostThenReadBack) {
  serve_pages();
  fake.on("POST", "/v1/definitions/offers/rows/O1/transition").reply(200, "{}");
  fake.on("GET", "/v1/definitions/offers/rows/O1").reply(200, R"({"data":{"id":"O1","cells":{}}})");
  auto answer = call("accept_offer", R"({"id":" O1 ","notes":"x"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The action is posted before the definitions are read. The id is trimmed, and the notes given
  // to accept_offer are not part of the body.
  EXPECT_EQ(sent(), (std::vector<std::string>{R"(POST /v1/definitions/offers/rows/O1/transition {"action":"accept"})",
                                              "GET /v1/definitions", "GET /v1/definitions/offers/rows/O1"}));
  fake.clear_requests();
  ASSERT_TRUE(call("withdraw_offer", R"({"id":"O1","reason":" late "})").ok);
  // A reason with text in it keeps its outer spaces; a blank one, as in the decline below, is left
  // out of the body.
  EXPECT_EQ(fake.requests().at(0).body, R"({"action":"withdraw","reason":" late "})");

  serve_pages({}, false);
  fake.clear_requests();
  // The missing page is noticed only at the read-back, after the transition has been posted, which
  // is why the first logged request is still the decline.
  EXPECT_EQ(error_of(call("decline_offer", R"({"id":"O1","reason":"  "})")), "This workspace has no offers page yet.");
  EXPECT_EQ(fake.requests().at(0).body, R"({"action":"decline"})");
}

TEST_F(DealPageCommands, OfferDealLinkWritesTheFirstDealColumn) {
  serve_pages();
  fake.on("GET", "/v1/definitions/deals/rows/D9").reply(200, R"({"data":{"id":"D9","cells":{"cn":" Acme "}}})");
  fake.on("PATCH", "/v1/definitions/offers/rows/O1").reply(200, R"({"data":{"id":"O1","cells":{}}})");
  auto answer = call("update_offer_relationships", R"({"id":"O1","dealId":" D9 "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The link is stored as JSON text inside the cell, with the trimmed id and the deal's trimmed
  // name as label. It goes to od, the first column with a ".deal" source, and od2 stays untouched.
  // The PATCH is the last request, so the answer is made from its reply without another read.
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"od":"{\"id\":\"D9\",\"label\":\"Acme\"}"}})");

  fake.clear_requests();
  // A blank deal id removes the link by writing an empty cell.
  ASSERT_TRUE(call("update_offer_relationships", R"({"id":"O1","dealId":"  "})").ok);
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"od":""}})");

  // A failed deal read is a missing deal when its sentence says so, whatever the status; any other
  // sentence, a 404's included, is passed on. Nothing is written either way.
  const std::string missing = "That deal is not in this workspace.";
  struct Case {
    int status;
    const char* reply;
    std::string error;
  };
  // The sentence is searched for "not found" in any case or for "404". "No such row" and "gone"
  // contain neither, so they pass through although their status is 404.
  const Case cases[] = {
      {400, R"({"error":{"message":"Deal row NoT fOuNd"}})", missing},
      {500, R"({"error":{"message":"Row NOT FOUND upstream"}})", missing},
      {422, R"({"error":{"message":"upstream answered 404"}})", missing},
      {404, "", missing},  // the status text "HTTP 404 Not Found"
      {404, R"({"error":{"message":"No such row"}})", "No such row"},
      {404, R"({"error":{"message":"gone"}})", "gone"},
      {500, R"({"error":{"message":"The rows store is down"}})", "The rows store is down"},
  };
  for (const auto& c : cases) {
    fake.on("GET", "/v1/definitions/deals/rows/D9").reply(c.status, c.reply);
    EXPECT_EQ(error_of(call("update_offer_relationships", R"({"id":"O1","dealId":"D9"})")), c.error)
        << c.status << " " << c.reply;
  }
  // The one PATCH is the removal above, sent since the log was last cleared; the failed reads
  // added none.
  EXPECT_EQ(fake.count("PATCH", "/v1/definitions/offers/rows/O1"), 1u);
}

TEST_F(DealPageCommands, LendersKeepTheActiveOnes) {
  serve_pages();
  // Statuses are trimmed and compared without case, and a blank one counts as active. So a and b
  // stay, and the paused c appears only when includeInactive is true.
  fake.on("GET", "/v1/definitions/lenders/rows")
      .reply(200, R"({"data":[{"id":"a","cells":{"l2":" ACTIVE "}},{"id":"b","cells":{"l2":""}},{"id":"c","cells":{"l2":"paused"}}]})");
  for (const auto& [payload, count] : {std::pair{R"({})", 2u}, std::pair{R"({"includeInactive":false})", 2u},
                                       std::pair{R"({"includeInactive":true})", 3u}}) {
    const auto answer = call("list_lenders", payload);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(json::parse(answer.json)->size(), count) << payload;
    // The choice is made on the rows that came back, so the request is the same for each payload.
    EXPECT_EQ(fake.last_request()->query, "");
  }
}

// The contents decode to "abc", nothing and "a", so the sizes are 3, 0 and 1 bytes. An empty file
// is valid input. Only the first one names a type, with spaces around it that have to be trimmed.
std::string three_files() {
  return R"({"id":" D1 ","documentType":"contract","files":[)"
         R"({"name":"a.pdf","mime":" application/pdf ","data_b64":"YWJj"},)"
         R"({"name":"b.pdf","mime":"","data_b64":""},)"
         R"({"name":"c.pdf","mime":"","data_b64":"YQ=="}]})";
}

TEST_F(DealPageCommands, UploadsRunInOrderAndStopAtTheFirstFailure) {
  const std::string store = fake.base_url() + "/store/";
  // The first POST gets an upload address on the same scripted server and later ones get the 422,
  // so the first file goes through and the second fails at its listing.
  fake.on("POST", "/v1/definitions/deals/rows/D1/files")
      .reply(200, R"({"data":{"id":"F1"},"uploadUrl":")" + store + R"(1"})").times(1)
      .reply(422, R"({"error":{"message":"too big","reference_code":"R2"}})");
  fake.on("PUT", "/store/1").reply(200, "");
  // The sentence joins the server's message, its reference code and the number of files already
  // stored, so the user knows a retry need not send all three.
  EXPECT_EQ(error_of(call("upload_deal_documents", three_files())),
            "too big (reference R2) — 1 of 3 files were already on the deal.");
  const auto requests = fake.requests();
  // Listing and PUT for the first file, then the listing of the second. The third file is not
  // tried.
  ASSERT_EQ(requests.size(), 3u);
  // sizeBytes counts the decoded bytes, 3 for "YWJj", not the four characters of base64.
  EXPECT_EQ(requests[0].body, R"({"name":"a.pdf","contentType":"application/pdf","sizeBytes":3,"documentType":"contract"})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "abc");
  // The upload address comes out of a reply and may belong to another host, so the app's own
  // credentials must not go with the bytes.
  EXPECT_FALSE(requests[1].headers.contains("Authorization"));
  EXPECT_EQ(requests[1].headers.find("Content-Type").value_or(""), "application/pdf");
  EXPECT_EQ(requests[2].path, "/v1/definitions/deals/rows/D1/files");
  // An empty type falls back to application/octet-stream, in the listing too.
  EXPECT_EQ(requests[2].body,
            R"({"name":"b.pdf","contentType":"application/octet-stream","sizeBytes":0,"documentType":"contract"})");
}

TEST_F(DealPageCommands, ARefusedUploadRemovesItsListing) {
  const std::string store = fake.base_url() + "/store/";
  fake.on("POST", "/v1/definitions/deals/rows/D1/files")
      .reply(200, R"({"data":{"id":"F 1"},"uploadUrl":")" + store + R"(1"})");
  // The listing exists before the bytes are sent, so a refused PUT would leave an entry without
  // content; the command deletes it again. The id "F 1" is encoded as F%201 in that path.
  fake.on("PUT", "/store/1").reply(403, "");
  fake.on("DELETE", "/v1/files/F%201").reply(200, "{}");
  EXPECT_EQ(error_of(call("upload_deal_documents", three_files())), "The upload was refused (HTTP 403).");
  EXPECT_EQ(fake.count("DELETE", "/v1/files/F%201"), 1u);
  // One listing request shows that the second and third files were not started after the refusal.
  EXPECT_EQ(fake.count("POST", "/v1/definitions/deals/rows/D1/files"), 1u);

  // An address with credentials in it never gets the bytes; the listing goes again.
  fake.clear_requests();
  const std::string with_user = "http://user:pw@" + fake.base_url().substr(7) + "/store/1";
  fake.on("POST", "/v1/definitions/deals/rows/D1/files")
      .reply(200, R"({"data":{"id":"F 1"},"uploadUrl":")" + with_user + R"("})");
  EXPECT_EQ(error_of(call("upload_deal_documents", three_files())),
            std::string(api::kUnsafeUploadAddress));
  EXPECT_EQ(fake.count("PUT", "/store/1"), 0u);
  EXPECT_EQ(fake.count("DELETE", "/v1/files/F%201"), 1u);

  fake.clear_requests();
  fake.on("POST", "/v1/definitions/deals/rows/D1/files").reply(200, R"({"data":{"id":"F2"},"uploadUrl":"ftp://x/y"})");
  const auto answer = call("upload_deal_documents", three_files());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"uploaded":3})");
  // Three files and three requests leave one listing each and no PUT, and the answer still counts
  // 3.
  EXPECT_EQ(fake.requests().size(), 3u);
}

}  // namespace
}  // namespace vantrel::features::deals
