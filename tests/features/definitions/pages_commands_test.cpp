/*
 * Runs the page commands against a fake platform and checks both ends of each call: the HTTP
 * request that went out and the answer the interface gets. A test scripts a route with
 * `fake.on(...)`, runs a command with `call`, then reads back what the fake recorded, so the
 * script has to come before the call. Plain request and answer pairs sit in one table that a
 * single test walks. The other tests cover what a table row can't hold: raw bytes, the undo group
 * header, calls refused early, filled-in defaults, malformed answers and oversized or odd
 * payloads. They share the `fake`, `table` and `env` that the `PagesTest` fixture provides.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "pages_fixture.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::definitions::testing {
namespace {

using namespace std::chrono_literals;

// One request each. `answer` is what the platform says; `reply` what the interface gets.
struct RelayCase {
  const char* command;
  // Null and missing are often the same here, but not for every field. A null `limit` for
  // `app_undo_history` counts as absent, and null entries in a column or patch are left out of the
  // body, while a null inside `cells` is data and is sent on as null.
  const char* payload;
  const char* method;
  // Ids from the payload become one path segment, so anything that would split or end the segment
  // must be escaped: `a/b?c` travels as `a%2Fb%3Fc`, `c 1` as `c%201`, and `..` as `%2E%2E` so
  // that it can't climb a level.
  const char* path;   // as it arrives, percent escapes and all
  // Compared as text, so parameter order and escaping both count. An `op` of `a&b=c` has to stay
  // one value and becomes `op=a%26b%3Dc`.
  const char* query;  // after "?"
  // Members are written in sorted key order, because the body is compared as a string. `{}` and
  // nullptr are different expectations: `app_undo_last` sends an empty object,
  // `app_undo_page_import` sends nothing.
  const char* body;   // nullptr: the request carries no body at all
  // The answer's members are deliberately out of order or incomplete in many rows, so that
  // sorting, unwrapping and defaults show up in `reply`.
  const char* answer;
  // Three shapes occur. Commands that relay the answer keep the `data` envelope and only sort its
  // keys; commands that read a record unwrap `data`, drop members they don't know and fill in
  // defaults; edits that report only success give `null` whatever the platform said.
  const char* reply;
};

// The header declares the same two names one namespace further out. Code inside this unnamed
// namespace finds this pair first, so a change to the header's pair doesn't reach the rows below.
constexpr const char* kWhole = R"({"z":1,"data":{"b":2,"a":1}})";
// Keys are sorted at both levels and the envelope stays: `z` moves behind `data`, and inside it
// `b` moves behind `a`.
constexpr const char* kSorted = R"({"data":{"a":1,"b":2},"z":1})";

// The `app_undo_history` rows pin how its limit is bounded: absent or null gives 20, 0 is raised
// to 1, 100 stays, and 5000 is cut to 100. For `app_undo_last`, ` a b ` is trimmed and sent as
// `op=a%20b`, while a blank `op` writes no parameter. A column policy may also arrive as a list,
// so `["everyone"]` is read as a mode with empty role, team and account lists. Policies are sent
// out with those lists spelled out even when the payload left them off.
const RelayCase kRelays[] = {
    {"list_packs", "{}", "GET", "/v1/packs", "", nullptr, R"({"data":[{"templates":[]}],"x":1})",
     R"([{"templates":[]}])"},
    {"app_add_page_row", R"({"page":{"definition":"deals"},"cells":{}})", "POST", "/v1/definitions/deals/rows", "",
     R"({"cells":{}})", kWhole, kSorted},
    {"app_add_page_row", R"({"page":{"board":"b1"},"cells":{"z":[1],"a":null}})", "POST", "/v1/boards/b1/rows", "",
     R"({"cells":{"a":null,"z":[1]}})", kWhole, kSorted},
    {"app_set_page_row_cells", R"({"page":{"definition":"deals"},"rowId":"42","cells":{}})", "PATCH",
     "/v1/definitions/deals/rows/42", "", R"({"cells":{}})", kWhole, kSorted},
    {"app_delete_page_rows", R"({"page":{"definition":"deals"},"ids":[]})", "POST",
     "/v1/definitions/deals/rows/delete", "", R"({"ids":[]})", kWhole, kSorted},
    {"app_delete_page_rows", R"({"page":{"board":"b1"},"ids":["2","1","2"]})", "POST", "/v1/boards/b1/rows/delete",
     "", R"({"ids":["2","1","2"]})", kWhole, kSorted},
    {"app_undo_history", "{}", "GET", "/v1/undo/history", "limit=20", nullptr, kWhole, kSorted},
    {"app_undo_history", R"({"limit":null})", "GET", "/v1/undo/history", "limit=20", nullptr, kWhole, kSorted},
    {"app_undo_history", R"({"limit":0})", "GET", "/v1/undo/history", "limit=1", nullptr, kWhole, kSorted},
    {"app_undo_history", R"({"limit":100})", "GET", "/v1/undo/history", "limit=100", nullptr, kWhole, kSorted},
    {"app_undo_history", R"({"limit":5000})", "GET", "/v1/undo/history", "limit=100", nullptr, kWhole, kSorted},
    {"app_undo_last", R"({"op":" a b "})", "POST", "/v1/undo/last", "op=a%20b", "{}", kWhole, kSorted},
    {"app_undo_last", "{}", "POST", "/v1/undo/last", "", "{}", kWhole, kSorted},
    {"app_undo_last", R"({"op":null})", "POST", "/v1/undo/last", "", "{}", kWhole, kSorted},
    {"app_undo_last", R"({"op":"   "})", "POST", "/v1/undo/last", "", "{}", kWhole, kSorted},
    {"app_undo_last", R"({"op":"a&b=c"})", "POST", "/v1/undo/last", "op=a%26b%3Dc", "{}", kWhole, kSorted},
    {"add_page_column", R"({"page":{"board":"b1"},"column":{"label":"A","kind":"text"}})", "POST",
     "/v1/boards/b1/columns", "", R"({"kind":"text","label":"A"})",
     R"({"data":{"id":"c1","label":"A","kind":"text","position":0}})",
     R"({"calculation":"","config":{},"id":"c1","kind":"text","label":"A","options":[],"position":0,"starred":false})"},
    {"add_page_column",
     R"({"page":{"board":"b1"},"column":{"label":"A","kind":"select","source":"","priority":-1,"minWidth":0,"alignEnd":false,"config":[]}})",
     "POST", "/v1/boards/b1/columns", "",
     R"({"alignEnd":false,"config":[],"kind":"select","label":"A","minWidth":0,"priority":-1,"source":""})",
     R"({"data":{"id":"c1","label":"A","kind":"select","position":2,"options":[{"id":"o","value":"v","label":"V","tone":"t","position":1,"x":0}],"starred":true,"config":{"z":1,"a":2}}})",
     R"({"calculation":"","config":{"a":2,"z":1},"id":"c1","kind":"select","label":"A","options":[{"groupLabel":"","id":"o","label":"V","position":1,"tone":"t","value":"v"}],"position":2,"starred":true})"},
    {"add_page_column", R"({"page":{"definition":"deals"},"column":{"label":"A","kind":"text","config":null}})",
     "POST", "/v1/definitions/deals/columns", "", R"({"kind":"text","label":"A"})",
     R"({"data":{"id":"c1","label":"A","kind":"text","source":"crm:deal.x","position":3,"defaultEnabled":true,"priority":1,"minWidth":80,"alignEnd":false}})",
     R"({"alignEnd":false,"calculation":"","config":{},"defaultEnabled":true,"id":"c1","kind":"text","label":"A","minWidth":80,"position":3,"priority":1,"source":"crm:deal.x","starred":false})"},
    {"update_page_column", R"({"page":{"definition":"deals"},"columnId":"c1","patch":{"config":null}})", "PATCH",
     "/v1/definitions/deals/columns/c1", "", "{}", kWhole, "null"},
    {"update_page_column",
     R"({"page":{"board":"b1"},"columnId":"c1","patch":{"label":"B","starred":true,"minWidth":null,"config":{}}})",
     "PATCH", "/v1/boards/b1/columns/c1", "", R"({"config":{},"label":"B","starred":true})", kWhole, "null"},
    {"remove_page_column", R"({"page":{"definition":"deals"},"columnId":"a/b?c"})", "DELETE",
     "/v1/definitions/deals/columns/a%2Fb%3Fc", "", nullptr, kWhole, "null"},
    {"set_page_column_calculation", R"({"page":{"board":"b1"},"columnId":"c1","kind":""})", "PUT",
     "/v1/boards/b1/columns/c1/calculation", "", R"({"kind":""})", kWhole, "null"},
    {"list_page_column_policies", R"({"page":{"definition":"deals"}})", "GET",
     "/v1/definitions/deals/column-policies", "", nullptr,
     R"({"data":{"policies":[{"columnId":"c1","visibleTo":{"mode":"everyone"},"editableBy":{"mode":"listed","x":1}}]}})",
     R"([{"columnId":"c1","visibleTo":{"mode":"everyone","roles":[],"teamIds":[],"accountIds":[]},"editableBy":{"mode":"listed","roles":[],"teamIds":[],"accountIds":[]},"updatedBy":"","updatedAt":""}])"},
    {"list_page_column_policies", R"({"page":{"board":"b1"}})", "GET", "/v1/boards/b1/column-policies", "",
     nullptr, R"({"data":{}})", "[]"},
    {"set_page_column_policy",
     R"({"page":{"definition":"deals"},"columnId":"c1","visibleTo":{"mode":"everyone"},"editableBy":{"mode":"listed","roles":["team_lead"]}})",
     "PUT", "/v1/definitions/deals/column-policies/c1", "",
     R"({"editableBy":{"accountIds":[],"mode":"listed","roles":["team_lead"],"teamIds":[]},"visibleTo":{"accountIds":[],"mode":"everyone","roles":[],"teamIds":[]}})",
     R"({"data":{"columnId":"c1","visibleTo":["everyone"],"editableBy":{"mode":"anyone"},"updatedBy":"u"}})",
     R"({"columnId":"c1","visibleTo":{"mode":"everyone","roles":[],"teamIds":[],"accountIds":[]},"editableBy":{"mode":"anyone","roles":[],"teamIds":[],"accountIds":[]},"updatedBy":"u","updatedAt":""})"},
    {"set_page_column_policy",
     R"({"page":{"board":"b1"},"columnId":"c1","visibleTo":{"mode":"listed","teamIds":["t1"],"note":"x"},"editableBy":["anyone"]})",
     "PUT", "/v1/boards/b1/column-policies/c1", "",
     R"({"editableBy":{"accountIds":[],"mode":"anyone","roles":[],"teamIds":[]},"visibleTo":{"accountIds":[],"mode":"listed","roles":[],"teamIds":["t1"]}})",
     R"({"data":{"columnId":"c1","visibleTo":{"mode":"m"},"editableBy":{"mode":"m"}}})",
     R"({"columnId":"c1","visibleTo":{"mode":"m","roles":[],"teamIds":[],"accountIds":[]},"editableBy":{"mode":"m","roles":[],"teamIds":[],"accountIds":[]},"updatedBy":"","updatedAt":""})"},
    {"clear_page_column_policy", R"({"page":{"definition":"deals"},"columnId":"c 1"})", "DELETE",
     "/v1/definitions/deals/column-policies/c%201", "", nullptr, kWhole, "null"},
    {"effective_page_column_policy", R"({"page":{"definition":"deals"}})", "GET",
     "/v1/definitions/deals/column-policies/effective", "", nullptr, R"({"data":{"hidden":["c1"],"read_only":[1]}})",
     R"({"hidden":["c1"],"readOnly":[]})"},
    {"list_page_grants", R"({"page":{"board":"b1"}})", "GET", "/v1/boards/b1/grants", "", nullptr,
     R"({"data":[{"since":"s","name":"N","level":"read","email":"e","accountId":"a1"}]})",
     R"([{"accountId":"a1","email":"e","level":"read","since":"s"}])"},
    {"list_page_grants", R"({"page":{"definition":"deals"}})", "GET", "/v1/definitions/deals/grants", "", nullptr,
     R"({"data":[]})", "[]"},
    {"set_page_grant", R"({"page":{"board":"b1"},"accountId":"a/1","level":" Read "})", "PUT",
     "/v1/boards/b1/grants/a%2F1", "", R"({"level":" Read "})",
     R"({"data":{"accountId":"a/1","email":"e","level":"read","since":"s"}})",
     R"({"accountId":"a/1","email":"e","level":"read","since":"s"})"},
    {"remove_page_grant", R"({"page":{"board":"b1"},"accountId":"a1"})", "DELETE", "/v1/boards/b1/grants/a1", "",
     nullptr, "{}", "null"},
    {"page_workspace_access", R"({"page":{"definition":"deals"}})", "GET", "/v1/definitions/deals/workspace-access",
     "", nullptr, R"({"data":{"level":"write"}})", R"("write")"},
    {"set_page_workspace_access", R"({"page":{"board":"b1"},"level":"manage"})", "PUT",
     "/v1/boards/b1/workspace-access", "", R"({"level":"manage"})", R"({"data":{"level":"read"}})", R"("read")"},
    {"app_page_imports", R"({"page":{"board":"b1"}})", "GET", "/v1/boards/b1/imports", "", nullptr, kWhole,
     kSorted},
    {"app_undo_page_import", R"({"page":{"definition":"deals"},"runId":"r1"})", "POST",
     "/v1/definitions/deals/imports/r1/undo", "", nullptr, kWhole, kSorted},
    {"app_undo_page_import", R"({"page":{"definition":"deals"},"runId":".."})", "POST",
     "/v1/definitions/deals/imports/%2E%2E/undo", "", nullptr, kWhole, kSorted},
};

// Rows share one fake and some repeat a route with another answer, such as the two POSTs to
// `/v1/boards/b1/columns`. The test therefore relies on the latest `on` for a route being the one
// that answers.
TEST_F(PagesTest, EachCommandSendsItsRequestAndShapesItsAnswer) {
  for (const auto& c : kRelays) {
    // Without this the count below would include the requests of earlier rows.
    fake.clear_requests();
    // The escaped path is used for scripting as well as checking, so a command that escapes an id
    // differently misses the route and fails on its answer too.
    fake.on(c.method, c.path).reply(200, c.answer);
    const Answer answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.ok) << c.command << " " << c.payload << ": " << answer.json;
    // An exact text match, so key order is part of what is checked. Reordering the members of a
    // reply type will fail here even though the JSON means the same.
    EXPECT_EQ(answer.json, c.reply) << c.command << " " << c.payload;
    // Kept in a local because `sent` below is a reference into it.
    const auto requests = fake.requests();
    // A command must cause exactly one request. This is an ASSERT because `front()` on an empty
    // list is undefined; when it fails the test stops, and the rows after it are not run.
    ASSERT_EQ(requests.size(), 1u) << c.command << " " << c.payload;
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, c.method) << c.command;
    EXPECT_EQ(sent.path, c.path) << c.command << " " << c.payload;
    EXPECT_EQ(sent.query, c.query) << c.command << " " << c.payload;
    EXPECT_EQ(sent.headers.find("Authorization").value_or(""), "Bearer app-token") << c.command;
    // No payload in the table names an undo group, so even the row edits must go out without the
    // header.
    EXPECT_FALSE(sent.headers.contains("X-Undo-Group")) << c.command;
    if (c.body) {
      EXPECT_EQ(sent.body, c.body) << c.command << " " << c.payload;
      EXPECT_EQ(sent.headers.find("Content-Type").value_or(""), "application/json") << c.command;
    } else {
      EXPECT_EQ(sent.body, "") << c.command;
      // Made a string so that `==` compares text; two `const char*` would compare addresses.
      const std::string method = c.method;
      // A method that normally carries a body has to state its length even when there is none:
      // `app_undo_page_import` posts `Content-Length: 0` and no `Content-Type`. GET and DELETE
      // rows are not held to this.
      if (method == "POST" || method == "PUT" || method == "PATCH") {
        EXPECT_FALSE(sent.headers.contains("Content-Type")) << c.command;
        EXPECT_EQ(sent.headers.find("Content-Length").value_or(""), "0") << c.command;
      }
    }
  }
}

// The row slice skips JSON handling: a successful body reaches the interface byte for byte, marked
// by `answer.bytes`, even if it could not be parsed. Only success is handed on this way; an error
// comes back as an ordinary answer.
TEST_F(PagesTest, TheRowSliceIsHandedOnAsBytes) {
  // The members stand in a different order from the query expected below, which shows that the
  // command fixes the parameter order itself.
  const std::string payload =
      R"({"page":{"definition":"deals"},"archived":true,"limit":50,"offset":100,"sort":"name","dir":"asc",)"
      R"("narrowing":{"q":"acme co","filters":{"stage":["new","won"]}}})";
  // The text has a NUL in the middle, so it is an array whose size is known. Built from the
  // pointer alone, the string would stop after 12 bytes, just before the NUL; `sizeof` minus one
  // keeps everything but the closing terminator.
  static constexpr char kNotJson[] = "{\"data\":[1,\x01\x00\xff not json";
  const std::string not_json(kNotJson, sizeof kNotJson - 1);
  // The first reply is good for one call, so the second call gets the empty body.
  fake.on("GET", "/v1/definitions/deals/rows").reply(200, not_json).times(1).reply(200, "");
  Answer answer = call("app_page_rows_page", payload);
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.bytes);
  EXPECT_EQ(answer.json, not_json);
  const auto sent = fake.last_request();
  // Stops the test if nothing was sent, since the next lines look inside the value.
  ASSERT_TRUE(sent);
  // `narrowing` is flattened: `q` becomes a parameter of its own, and a filter with several values
  // repeats its name once per value, so `stage` with `new` and `won` gives two `filter[stage]`
  // entries.
  EXPECT_EQ(sent->query,
            "limit=50&offset=100&archived=true&sort=name&dir=asc&q=acme%20co&filter[stage]=new&filter[stage]=won");

  // An empty body is still a successful slice and stays empty; it is not turned into `null` as it
  // is for the JSON commands.
  answer = call("app_page_rows_page", payload);
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.bytes);
  EXPECT_EQ(answer.json, "");

  fake.on("GET", "/v1/boards/b1/rows").reply(404);
  // Here `dir` comes without `sort` and is left out of the query, as is the absent `archived`. An
  // `offset` of 0 is still written.
  answer = call("app_page_rows_page", R"({"page":{"board":"b1"},"limit":25,"offset":0,"dir":"desc"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.bytes);
  EXPECT_EQ(fake.last_request()->query, "limit=25&offset=0");
}

// The group travels as an `X-Undo-Group` header and belongs to one request. The first half checks
// which values produce a header, the second that a group doesn't leak into a request made at the
// same time.
TEST_F(PagesTest, AnUndoGroupGoesOnlyWithItsOwnEdit) {
  // Left without its closing brace; each tail below adds an optional `undoGroup` and then closes
  // the object.
  const std::string edit = R"({"page":{"definition":"deals"},"rowId":"42","cells":{})";
  struct Case {
    const char* tail;
    const char* header;  // nullptr: no X-Undo-Group at all
  };
  const Case cases[] = {
      {R"(,"undoGroup":"  g1  "})", "g1"},
      {R"(,"undoGroup":"\u00a0g 2\t"})", "g 2"},
      {R"(,"undoGroup":"   "})", nullptr},
      {R"(,"undoGroup":""})", nullptr},
      {R"(,"undoGroup":null})", nullptr},
      {"}", nullptr},
  };
  // Scripted without a count, so this one reply serves every case in the loop.
  fake.on("PATCH", "/v1/definitions/deals/rows/42").reply(200, "{}");
  for (const auto& c : cases) {
    const Answer answer = call("app_set_page_row_cells", edit + c.tail);
    EXPECT_TRUE(answer.ok) << c.tail << ": " << answer.json;
    const auto sent = fake.last_request();
    ASSERT_TRUE(sent);
    // The group must not slip into the body as well.
    EXPECT_EQ(sent->body, R"({"cells":{}})");
    if (c.header) {
      // The fallback text makes a missing header readable in the failure message.
      EXPECT_EQ(sent->headers.find("X-Undo-Group").value_or("(none)"), c.header) << c.tail;
    } else {
      EXPECT_FALSE(sent->headers.contains("X-Undo-Group")) << c.tail;
    }
  }

  // Another command's request, sent while the grouped edit waits for its answer, carries no group.
  fake.clear_requests();
  // The delay holds the edit open for 400 ms. The other command starts after about 100 ms, which
  // leaves roughly 300 ms of overlap; shortening the delay or lengthening the sleep below narrows
  // that margin.
  fake.on("PATCH", "/v1/definitions/deals/rows/42").reply(200, "{}").delay(400ms);
  fake.on("GET", "/v1/undo/history").reply(200, "{}");
  auto pending = vantrel::testing::start(table, env.app, "app_set_page_row_cells", edit + R"(,"undoGroup":"g1"})");
  // Gives the edit time to leave first, so that its group is in use when the history request is
  // built.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(call("app_undo_history").ok);
  EXPECT_TRUE(vantrel::testing::await(std::move(pending)).ok);
  // Branches on the method rather than on position, so the order in which the fake recorded the
  // two requests doesn't matter.
  for (const auto& sent : fake.requests()) {
    if (sent.method == "GET") {
      EXPECT_FALSE(sent.headers.contains("X-Undo-Group"));
    } else {
      EXPECT_EQ(sent.headers.find("X-Undo-Group").value_or(""), "g1");
    }
  }
  // Without the count, the loop above would also pass if one of the requests had never been sent.
  EXPECT_EQ(fake.requests().size(), 2u);
}

// A bad argument must be turned down with its message before any request leaves. The cases cover
// missing keys, wrong types, blank ids and text that can't go into a header.
TEST_F(PagesTest, CallsAreRefusedBeforeAnythingIsSent) {
  // Some limits are narrower than they look. `app_undo_history` adjusts 0 and 5000, as the relay
  // table shows, but refuses -1 because the value isn't unsigned. An id of only spaces counts as
  // empty. `page` must be an object with the exact key, so `Definition` fails. Since the undo
  // group becomes a header, a line break or NUL inside it is refused and not trimmed away.
  const vantrel::testing::Refusal cases[] = {
      {"app_page_rows_page", R"({"page":{"definition":"deals"},"limit":-1,"offset":0})",
       "invalid args `limit` for command `app_page_rows_page`: invalid value: integer `-1`, expected u32"},
      {"app_page_rows_page", R"({"page":{"definition":"deals"},"limit":2.5,"offset":0})",
       "invalid args `limit` for command `app_page_rows_page`: ..."},
      {"app_page_rows_page", R"({"page":{"definition":"deals"},"offset":0})",
       "invalid args `limit` for command `app_page_rows_page`: command app_page_rows_page missing required key "
       "limit"},
      {"app_page_rows_page", R"({"page":{"board":" "},"limit":1,"offset":0})", "That board id is empty."},
      {"app_undo_history", R"({"limit":-1})",
       "invalid args `limit` for command `app_undo_history`: invalid value: integer `-1`, expected u32"},
      {"set_page_column_policy", R"({"page":{"definition":"deals"},"columnId":"c1","visibleTo":{"mode":"everyone"}})",
       "invalid args `editableBy` for command `set_page_column_policy`: command set_page_column_policy missing "
       "required key editableBy"},
      {"set_page_column_policy",
       R"({"page":{"definition":"deals"},"columnId":"c1","visibleTo":{"mode":"x","roles":null},"editableBy":{"mode":"x"}})",
       "invalid args `visibleTo` for command `set_page_column_policy`: ..."},
      {"clear_page_column_policy", R"({"page":{"definition":"deals"},"columnId":""})", "That column id is empty."},
      {"remove_page_column", R"({"page":{"definition":"deals"},"columnId":"  "})", "That column id is empty."},
      {"app_set_page_row_cells", R"({"page":{"definition":"deals"},"rowId":"","cells":{}})", "That row id is empty."},
      {"app_set_page_row_cells", R"({"page":{"definition":""},"rowId":"1","cells":{}})",
       "That definition key is empty."},
      {"app_set_page_row_cells", R"({"page":{"definition":"deals"},"rowId":"1","cells":{},"undoGroup":"a\r\nX: y"})",
       "That undo group holds a line break."},
      {"app_set_page_row_cells", R"({"page":{"definition":"deals"},"rowId":"1","cells":{},"undoGroup":"a\u0000b"})",
       "That undo group holds a control character."},
      {"app_set_page_row_cells", R"({"page":{"definition":"deals"},"rowId":"1","cells":[]})",
       "invalid args `cells` for command `app_set_page_row_cells`: ..."},
      {"app_add_page_row", R"({"page":{"definition":"deals"},"cells":null})",
       "invalid args `cells` for command `app_add_page_row`: ..."},
      {"app_delete_page_rows", R"({"page":{"definition":"deals"},"ids":[7]})",
       "invalid args `ids` for command `app_delete_page_rows`: ..."},
      {"set_page_grant", R"({"page":{"board":"b1"},"accountId":"","level":"read"})", "That account id is empty."},
      {"set_page_grant", R"({"page":{"board":"b1"},"level":"read"})",
       "invalid args `accountId` for command `set_page_grant`: command set_page_grant missing required key "
       "accountId"},
      {"app_undo_page_import", R"({"page":{"board":"b1"},"runId":""})", "That run id is empty."},
      {"add_page_column", R"({"page":{"board":"b1"},"column":{"label":"A"}})",
       "invalid args `column` for command `add_page_column`: ..."},
      {"set_page_column_calculation", R"({"page":{"board":"b1"},"columnId":"c1","kind":null})",
       "invalid args `kind` for command `set_page_column_calculation`: ..."},
      {"page_workspace_access", R"({"page":{"Definition":"deals"}})",
       "invalid args `page` for command `page_workspace_access`: ..."},
      {"page_workspace_access", R"({"page":"definition"})",
       "invalid args `page` for command `page_workspace_access`: ..."},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, fake, cases);
}

// Members the platform leaves out are filled in, and members the app doesn't know are dropped.
// Here `recordsEnabled`, `view`, `purpose` and `access` appear from defaults, and `canShare`
// disappears.
TEST_F(PagesTest, TheCatalogueFillsInDefaults) {
  fake.on("GET", "/v1/definitions")
      .reply(200,
             R"({"data":[{"id":"d1","key":"deals","name":"Deals","icon":"i","object":"o","pack":"p","templateKey":"t",)"
             R"("tagsEnabled":false,"position":0,"columns":[],"statuses":[],"views":[],"canShare":true}]})");
  Answer answer = call("list_definitions");
  EXPECT_TRUE(answer.ok) << answer.json;
  // The members come in a fixed record order, not sorted as in the relayed answers.
  EXPECT_EQ(answer.json,
            R"([{"id":"d1","key":"deals","name":"Deals","icon":"i","object":"o","pack":"p","templateKey":"t",)"
            R"("tagsEnabled":false,"recordsEnabled":true,"view":"table","purpose":"","access":"write","position":0,)"
            R"("columns":[],"statuses":[],"views":[]}])");

  // The same `data: null` is an error for one command and fine for the other: `list_definitions`
  // needs a list of records, while `list_packs` passes on whatever `data` holds.
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":null})");
  fake.on("GET", "/v1/packs").reply(200, R"({"data":null})");
  answer = call("list_definitions");
  EXPECT_FALSE(answer.ok);
  // Errors reach the interface as a JSON string, hence the quote at the start of the prefix.
  EXPECT_TRUE(answer.json.starts_with(R"("unexpected response shape: )")) << answer.json;
  answer = call("list_packs");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
}

// A 200 status doesn't make an answer good. Each case here has a body that doesn't fit what the
// command reads, and the result must be an error message.
TEST_F(PagesTest, AnswersOfTheWrongShape) {
  // One bad record fails the whole list: the first grant is complete, the second has a null
  // `since`.
  fake.on("GET", "/v1/boards/b1/grants")
      .reply(200, R"({"data":[{"accountId":"a","email":"e","level":"l","since":"s"},)"
                  R"({"accountId":"a","email":"e","level":"l","since":null}]})");
  Answer answer = call("list_page_grants", R"({"page":{"board":"b1"}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(R"("unexpected response shape: invalid type: null)")) << answer.json;

  // An empty answer is null: fine for a removal, not an envelope for a read.
  fake.on("DELETE", "/v1/boards/b1/grants/a1").reply(200, "").times(1).reply(204, "").times(1).reply(200, "<p>");
  EXPECT_EQ(call("remove_page_grant", R"({"page":{"board":"b1"},"accountId":"a1"})").json, "null");
  EXPECT_EQ(call("remove_page_grant", R"({"page":{"board":"b1"},"accountId":"a1"})").json, "null");
  answer = call("remove_page_grant", R"({"page":{"board":"b1"},"accountId":"a1"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(R"("unexpected response shape: )")) << answer.json;

  fake.on("GET", "/v1/boards/b1/workspace-access").reply(200, " ");
  answer = call("page_workspace_access", R"({"page":{"board":"b1"}})");
  EXPECT_FALSE(answer.ok);
  // A blank body is read as the text `null`, which explains the position: column 4 is the end of
  // those four letters, not a place in the single space received.
  EXPECT_EQ(answer.json, R"("invalid type: null, expected struct Data at line 1 column 4")");

  // A null `config` in an answer is an error, whereas a missing one becomes `{}` in the relay
  // table. The default covers absence only.
  fake.on("POST", "/v1/boards/b1/columns").reply(200, R"({"data":{"id":"c","label":"A","kind":"k","position":0,"config":null}})");
  answer = call("add_page_column", R"({"page":{"board":"b1"},"column":{"label":"A","kind":"k"}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(R"("unexpected response shape: )")) << answer.json;

  // Too deep, or not JSON at all: a sentence, never a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  fake.on("GET", "/v1/boards/b1/imports").reply(200, deep).times(1).reply(200, "\xff\xfe");
  answer = call("app_page_imports", R"({"page":{"board":"b1"}})");
  EXPECT_FALSE(answer.ok);
  // The message is cut to 200 characters so that a failure can't flood the log.
  EXPECT_NE(answer.json.find("recursion limit exceeded"), std::string::npos) << answer.json.substr(0, 200);
  answer = call("app_page_imports", R"({"page":{"board":"b1"}})");
  EXPECT_FALSE(answer.ok);
}

// Whatever the payload, the command has to finish with an answer. Success isn't checked, because
// only row `1` of `deals` is scripted and some of these payloads lead elsewhere or may be refused.
TEST_F(PagesTest, EveryPayloadEndsInOneAnswer) {
  fake.on("PATCH", "/v1/definitions/deals/rows/1").reply(200, "{}");
  // The nesting sits inside `cells`, so here it is the incoming payload that is deep, not the
  // platform's answer.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  std::string big = R"({"page":{"definition":"deals"},"rowId":"1","cells":{"a":")";
  // 10 MiB of text in a single cell, which the last check expects to see sent in full.
  big.append(10 * 1024 * 1024, 'x');
  big.append(R"("}})");
  const std::string payloads[] = {
      R"({"page":{"definition":"deals"},"rowId":"1","cells":{"a":)" + deep + "}}",
      big,
      R"({"page":{"definition":"deals"},"rowId":"..","cells":{}})",
      R"({"page":{"definition":"deals"},"rowId":"%2e%","cells":{}})",
      R"({"page":{"definition":"de\r\nals"},"rowId":"1\r\n","cells":{}})",
  };
  for (const auto& p : payloads) {
    const Answer answer = call("app_set_page_row_cells", p);
    EXPECT_TRUE(answer.handled);
    EXPECT_NE(answer.json, "no answer");
  }
  bool sent_big = false;
  for (const auto& r : fake.requests()) {
    // Both path checks hold whether an odd id was escaped or the call was refused; what must not
    // happen is a raw `..` segment or carriage return in a path.
    EXPECT_EQ(r.path.find("/.."), std::string::npos) << r.path;
    EXPECT_EQ(r.path.find('\r'), std::string::npos) << r.path;
    // The JSON around the cell text puts the body just over 10 MiB, so the strict comparison holds
    // only if nothing was cut off.
    if (r.body.size() > 10 * 1024 * 1024) sent_big = true;
  }
  EXPECT_TRUE(sent_big);
}

}  // namespace
}  // namespace vantrel::features::definitions::testing
