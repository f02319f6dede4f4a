/*
 * Runs board commands against a fake server and checks both the HTTP requests they send and the
 * result they hand back. A test registers replies with `fake.on`, runs a command through `call` or
 * `failure`, then reads `fake.requests()` to see what was sent. Commands that map to one request
 * are listed in a table, while the two bulk edits get their own tests, because they split their
 * rows into batches and merge the answers. Clearing the recorded requests leaves the registered
 * replies in place, so one test can reuse a route over several calls. The time limit test swaps
 * the transport for a recording one and has to put it back before it can end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "api/app_request.hpp"
#include "boards_fixture.hpp"
#include "core/json/write.hpp"
#include "support/recording_transport.hpp"

namespace vantrel::features::boards::testing {
namespace {

// Adds payload builders for the two bulk commands and a way to count what a sent body holds. The
// builders number the rows from 0, so a row's id tells which batch it should land in.
class DefinitionRows : public BoardsTest {
 protected:
  // {"key":"deals","rows":[{"id":"r0","cells":{"c":0}},...]} with `count` rows.
  static std::string cell_rows_payload(int count, const std::string& undo_group_member) {
    Json rows = Json::array();
    // The cell value equals the row's index, so row 2000 is `{"id":"r2000","cells":{"c":2000}}`
    // and can be searched for in a sent body.
    for (int i = 0; i < count; ++i) rows.push_back(Json{{"id", "r" + std::to_string(i)}, {"cells", {{"c", i}}}});
    std::string out = R"({"key":"deals","rows":)" + json::write(rows);
    // The member is pasted in as raw JSON text, name included, so a test can pass a padded string,
    // a blank one or null. An empty argument leaves the member out, comma and all, which keeps the
    // payload valid JSON.
    if (!undo_group_member.empty()) out += "," + undo_group_member;
    return out + "}";
  }

  // Builds the payload for adding `count` rows to group g1 of deals. A count of 0 gives an empty
  // `ids` array, which is a valid argument and not a missing one.
  static std::string ids_payload(int count) {
    Json ids = Json::array();
    for (int i = 0; i < count; ++i) ids.push_back("r" + std::to_string(i));
    return R"({"key":"deals","groupId":"g1","ids":)" + json::write(ids) + "}";
  }

  // Counts the entries under `member` in a sent body. A body that does not parse, or lacks the
  // member, counts as 0, so the caller's size check fails instead of the lookup.
  static size_t rows_in(const std::string& body, const char* member) {
    auto value = json::parse(body);
    return value && value->contains(member) ? (*value)[member].size() : 0;
  }
};

// Each entry gives a command, its payload, then the expected method, path, query and body. A
// nullptr body differs from the text "null", which is expected when the caller's own argument was
// null. Route values are percent-encoded, so `a/b?c` stays one path segment, `a%2Fb%3Fc`. Filters
// come out sorted by name: `z` holding one empty string gives `filter[z]=`, while a filter with an
// empty list, like `owner`, gives nothing. A repeated key in a relayed body keeps its last value,
// so `b` is 3. The row file bodies list their members in a fixed order that is not alphabetical.
const RelayCase kRowRelays[] = {
    {"app_definition_row", R"({"key":"leads","rowId":"42"})", "GET", "/v1/definitions/leads/rows/42", "", nullptr},
    {"app_definition_row", R"({"key":"leads","rowId":"a/b?c"})", "GET", "/v1/definitions/leads/rows/a%2Fb%3Fc", "",
     nullptr},
    {"app_definition_aggregates", R"({"key":"deals"})", "GET", "/v1/definitions/deals/aggregates", "", nullptr},
    {"app_definition_aggregates", R"({"key":"deals","narrowing":null})", "GET", "/v1/definitions/deals/aggregates",
     "", nullptr},
    {"app_definition_aggregates", R"({"key":"deals","narrowing":{"q":"","group":""}})", "GET",
     "/v1/definitions/deals/aggregates", "", nullptr},
    {"app_definition_aggregates",
     R"({"key":"deals","narrowing":{"q":"a&b","group":"g","filters":{"stage":["new","won"],"owner":[]}}})", "GET",
     "/v1/definitions/deals/aggregates", "q=a%26b&group=g&filter[stage]=new&filter[stage]=won", nullptr},
    {"app_definition_facets", R"({"key":"deals","narrowing":{"filters":{"z":[""],"a b":["é"]}}})", "GET",
     "/v1/definitions/deals/facets", "filter[a%20b]=%C3%A9&filter[z]=", nullptr},
    {"app_definition_facets", R"({"key":"deals"})", "GET", "/v1/definitions/deals/facets", "", nullptr},
    {"app_definition_replies", R"({"key":"deals"})", "GET", "/v1/definitions/deals/replies", "", nullptr},
    {"app_definition_labels", R"({"key":"deals","column":"Deal Stage"})", "GET", "/v1/definitions/deals/labels",
     "column=Deal%20Stage", nullptr},
    {"app_definition_labels", R"({"key":"deals","column":"é"})", "GET", "/v1/definitions/deals/labels",
     "column=%C3%A9", nullptr},
    {"app_due_definition_rows", R"({"key":"deals"})", "GET", "/v1/definitions/deals/rows/due", "", nullptr},

    {"app_definition_row_status_history", R"({"key":"leads","rowId":"7"})", "GET",
     "/v1/definitions/leads/rows/7/status-history", "", nullptr},
    {"app_definition_row_activity", R"({"key":"leads","rowId":"7"})", "GET", "/v1/definitions/leads/rows/7/activity",
     "", nullptr},
    {"app_set_definition_row_status", R"({"key":"leads","rowId":"7","status":"won","notes":""})", "POST",
     "/v1/definitions/leads/rows/7/status", "", R"({"notes":"","status":"won"})"},
    {"app_convert_definition_row", R"({"key":"leads","rowId":"7"})", "POST", "/v1/definitions/leads/rows/7/convert",
     "", nullptr},
    {"app_onboard_lead", R"({"key":"leads","input":null})", "POST", "/v1/definitions/leads/rows/onboard", "", "null"},
    {"app_onboard_lead", R"({"key":"leads","input":[{"b":1,"a":2,"b":3}]})", "POST",
     "/v1/definitions/leads/rows/onboard", "", R"([{"a":2,"b":3}])"},
    {"app_snooze_definition_row", R"({"key":"leads","rowId":"7"})", "POST", "/v1/definitions/leads/rows/7/snooze", "",
     R"({"until":null})"},
    {"app_snooze_definition_row", R"({"key":"leads","rowId":"7","until":"2026-03-01"})", "POST",
     "/v1/definitions/leads/rows/7/snooze", "", R"({"until":"2026-03-01"})"},
    {"app_reactivate_definition_row", R"({"key":"leads","rowId":"7"})", "POST",
     "/v1/definitions/leads/rows/7/reactivate", "", nullptr},
    {"app_archive_definition_row", R"({"key":"leads","rowId":"7"})", "POST", "/v1/definitions/leads/rows/7/archive",
     "", nullptr},

    {"change_record_assignees", R"({"key":"deals","rowIds":["a","b","a"],"role":"r","add":[],"remove":[]})", "POST",
     "/v1/definitions/deals/rows/assignments", "", R"({"add":[],"ids":["a","b","a"],"remove":[],"role":"r"})"},
    {"add_record_assignee", R"({"key":"deals","rowId":"7","role":"closer","accountId":"u 1"})", "POST",
     "/v1/definitions/deals/rows/7/assignments/closer/u%201", "", nullptr},
    {"remove_record_assignee", R"({"key":"deals","rowId":"7","role":"closer","accountId":"u1"})", "DELETE",
     "/v1/definitions/deals/rows/7/assignments/closer/u1", "", nullptr},
    {"list_record_assignments", R"({"key":"deals","rowId":"7"})", "GET", "/v1/definitions/deals/rows/7/assignments",
     "", nullptr},
    {"app_act_on_definition_rows", R"({"key":"deals","body":null})", "POST", "/v1/definitions/deals/rows/act", "",
     "null"},
    {"app_act_on_definition_rows", R"({"key":"deals","body":{"ids":["a"],"action":"x"},"undoGroup":"  "})", "POST",
     "/v1/definitions/deals/rows/act", "", R"({"action":"x","ids":["a"]})"},

    {"app_definition_groups", R"({"key":"deals"})", "GET", "/v1/definitions/deals/groups", "", nullptr},
    {"app_add_definition_group", R"({"key":"deals","name":"","description":"","colour":""})", "POST",
     "/v1/definitions/deals/groups", "", R"({"colour":"","description":"","name":""})"},
    {"app_update_definition_group", R"({"key":"deals","groupId":"g/1","patch":{}})", "PATCH",
     "/v1/definitions/deals/groups/g%2F1", "", "{}"},
    {"app_update_definition_group", R"({"key":"deals","groupId":"g1","patch":null})", "PATCH",
     "/v1/definitions/deals/groups/g1", "", "null"},
    {"app_delete_definition_group", R"({"key":"deals","groupId":"g1"})", "DELETE", "/v1/definitions/deals/groups/g1",
     "", nullptr},
    {"app_definition_group_rows", R"({"key":"deals","groupId":"g1"})", "GET", "/v1/definitions/deals/groups/g1/rows",
     "", nullptr},
    {"app_move_definition_group_rows", R"({"key":"deals","from":"g1","to":"g1","ids":["b","a"]})", "POST",
     "/v1/definitions/deals/groups/move", "", R"({"from":"g1","ids":["b","a"],"to":"g1"})"},

    {"app_import_board", R"({"request":{"z":1,"a":[]}})", "POST", "/v1/boards/import", "", R"({"a":[],"z":1})"},
    {"app_plan_board_import", R"({"request":"sheet"})", "POST", "/v1/boards/import/auto", "", R"("sheet")"},
    {"app_read_import_cells", R"({"request":null})", "POST", "/v1/boards/import/cells", "", "null"},
    {"app_plan_definition_import", R"({"key":"deals","request":{"dryRun":true}})", "POST",
     "/v1/definitions/deals/import/auto", "", R"({"dryRun":true})"},
    {"app_start_definition_import_job", R"({"key":"deals","request":[1]})", "POST",
     "/v1/definitions/deals/import/jobs", "", "[1]"},
    {"app_definition_import_job", R"({"key":"deals","jobId":"j?1"})", "GET", "/v1/definitions/deals/import/jobs/j%3F1",
     "", nullptr},
    {"app_remember_vocabulary", R"({"body":{"seen":[]}})", "POST", "/v1/workspace/vocabulary", "", R"({"seen":[]})"},
    {"app_suggest_vocabulary", R"({"header":"","prefix":""})", "GET", "/v1/workspace/vocabulary",
     "header=&prefix=", nullptr},
    {"app_suggest_vocabulary", R"({"header":"Loan Amount","prefix":"a&b-._~"})", "GET", "/v1/workspace/vocabulary",
     "header=Loan%20Amount&prefix=a%26b-._~", nullptr},

    {"app_row_files", R"({"key":"deals","rowId":"abc"})", "GET", "/v1/definitions/deals/rows/abc/files", "", nullptr},
    {"app_add_row_file",
     R"({"key":"deals","rowId":"7","name":"a b.pdf","contentType":"application/pdf","sizeBytes":-1,"documentType":""})",
     "POST", "/v1/definitions/deals/rows/7/files", "",
     R"({"name":"a b.pdf","contentType":"application/pdf","sizeBytes":-1,"documentType":""})"},
    {"app_add_row_file",
     R"({"key":"deals","rowId":"r/1","name":"","contentType":"","sizeBytes":9223372036854775807,"documentType":"id"})",
     "POST", "/v1/definitions/deals/rows/r%2F1/files", "",
     R"({"name":"","contentType":"","sizeBytes":9223372036854775807,"documentType":"id"})"},
    {"app_row_document_checklist", R"({"key":"deals","rowId":"7"})", "GET",
     "/v1/definitions/deals/rows/7/documents/checklist", "", nullptr},
    {"app_row_document_requests", R"({"key":"deals","rowId":"7"})", "GET",
     "/v1/definitions/deals/rows/7/document-requests", "", nullptr},
};

// A new command that sends one request and returns its answer unchanged in meaning needs just an
// entry in the table above. Commands that batch, or that return raw bytes, are tested separately
// below.
TEST_F(DefinitionRows, RelaysSendTheirRequestAndHandBackTheWholeAnswer) {
  expect_relays(kRowRelays);
}

// Covers the answer side of a relay. The body is parsed and written again, which is why
// `{"b":1,"a":2}` comes back as `{"a":2,"b":1}`.
TEST_F(DefinitionRows, AnswersAreRelayedWithTheirKeysSortedAndEmptyAsNull) {
  fake.on("GET", "/v1/definitions/leads/rows/1").reply(200, R"({"b":1,"a":2})");
  EXPECT_EQ(call("app_definition_row", R"({"key":"leads","rowId":"1"})").json, R"({"a":2,"b":1})");
  // An empty body is turned into the JSON text `null`, both with status 200 here and with 204
  // below, so the caller gets valid JSON either way.
  fake.on("GET", "/v1/definitions/deals/rows/1/documents/checklist").reply(200, "");
  EXPECT_EQ(call("app_row_document_checklist", R"({"key":"deals","rowId":"1"})").json, "null");
  fake.on("POST", "/v1/definitions/deals/rows/1/archive").reply(204);
  EXPECT_EQ(call("app_archive_definition_row", R"({"key":"deals","rowId":"1"})").json, "null");
  // A success status does not excuse a body that is not JSON: the command fails. Just the start of
  // the message is compared, which leaves the detail after it free to change.
  fake.on("GET", "/v1/definitions/deals/replies").reply(200, "<html>");
  EXPECT_TRUE(failure("app_definition_replies", R"({"key":"deals"})").starts_with("unexpected response shape: "));
}

// The row list is handed on as the bytes that came, never read.
TEST_F(DefinitionRows, TheRowListIsTheAnswersBytes) {
  // `body` serves as both the server's reply and the expected answer, since the two must be equal
  // byte for byte.
  struct Case {
    const char* payload;
    const char* query;
    std::string body;
  };
  // Bodies that parsing would alter or reject are used on purpose: unsorted keys, an empty body,
  // trailing spaces with a newline, and text that is not JSON. The queries show which arguments
  // are dropped: `archived` when false or null, `view` when empty, and `dealRowId` when null. The
  // first entry sets all three and fixes their order.
  const Case cases[] = {
      {R"({"key":"deals","archived":true,"view":"board view","dealRowId":"d/1"})",
       "archived=true&view=board%20view&dealRowId=d%2F1", R"({"b":1,"a":2})"},
      {R"({"key":"deals"})", "", ""},
      {R"({"key":"deals","archived":false,"view":"","dealRowId":null})", "", std::string("{\"x\":\"\xC3\xA9\"}  \n")},
      {R"({"key":"deals","archived":null,"dealRowId":"7"})", "dealRowId=7", "not json at all"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    // Registering the route again on each pass gives the command this case's body in place of the
    // previous one.
    fake.on("GET", "/v1/definitions/deals/rows").reply(200, c.body);
    const Answer answer = call("app_definition_rows", c.payload);
    EXPECT_TRUE(answer.ok) << c.payload;
    // This flag marks an answer handed on as raw bytes. Without the check, a body that happens to
    // survive parsing and writing unchanged could hide a switch to the parsed path.
    EXPECT_TRUE(answer.bytes) << c.payload;
    EXPECT_EQ(answer.json, c.body) << c.payload;
    // An ASSERT is needed here because the next line indexes the first request, which must exist.
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].query, c.query) << c.payload;
  }
  // Passing bytes through applies to successful answers. An error status still becomes a failure,
  // and with no body to take a message from, the text is built from the status.
  fake.on("GET", "/v1/definitions/deals/rows").reply(403);
  EXPECT_EQ(failure("app_definition_rows", R"({"key":"deals"})"), "HTTP 403 Forbidden");
}

// Checks splitting, merging and the undo header together. 2500 rows make requests of 1000, 1000
// and 500, and each carries the same group, so the whole edit shares one undo step's name.
TEST_F(DefinitionRows, TheCellsOfManyRowsGoInBatchesUnderOneUndoGroup) {
  // The first reply serves two calls, then the last one answers the third and stays in force for
  // later calls. The blank group and no-rows checks further down rely on that.
  fake.on("PATCH", "/v1/definitions/deals/cells")
      .reply(200, R"({"data":{"updated":["a"],"count":1000}})")
      .times(2)
      .reply(200, R"({"data":{"updated":["c"],"count":500}})");
  // Merging joins the lists in batch order without removing duplicates, so `a`, `a`, `c` keeps
  // both copies of `a`. Whole numbers are added: 1000 + 1000 + 500 = 2500.
  EXPECT_EQ(call("app_set_many_definition_cells", cell_rows_payload(2500, R"("undoGroup":"  g1 ")")).json,
            R"({"data":{"count":2500,"updated":["a","a","c"]}})");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  const size_t sizes[] = {1000, 1000, 500};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows_in(requests[i].body, "rows"), sizes[i]);
    // The group was given as `  g1 ` and must reach the header trimmed. A missing header reads as
    // an empty string here, so it fails the comparison.
    EXPECT_EQ(requests[i].headers.find("X-Undo-Group").value_or(""), "g1");
  }
  // With 1000 rows to a batch, the third one covers r2000 to r2499. Finding r2000 there shows that
  // the split did not shift or drop rows. The keys are written sorted, so `cells` comes before
  // `id`.
  EXPECT_NE(requests[2].body.find(R"({"cells":{"c":2000},"id":"r2000"})"), std::string::npos);

  // Spaces alone, null and a missing member all mean no group. The header must then be absent, not
  // sent with an empty value.
  for (const char* blank : {R"("undoGroup":"  ")", R"("undoGroup":null)", ""}) {
    fake.clear_requests();
    call("app_set_many_definition_cells", cell_rows_payload(1, blank));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_FALSE(fake.requests()[0].headers.contains("X-Undo-Group")) << blank;
  }
  // No rows still send one request, whose answer comes back as it is.
  fake.clear_requests();
  // The count of 500 comes from the last reply registered at the top, not from the number of rows
  // sent.
  EXPECT_EQ(call("app_set_many_definition_cells", cell_rows_payload(0, "")).json,
            R"({"data":{"count":500,"updated":["c"]}})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"rows":[]})");
}

// Batches saved before a failure stay saved, so the message has to tell the user how far the edit
// got.
TEST_F(DefinitionRows, ALaterBatchFailingSaysHowManyRowsWereSaved) {
  fake.on("PATCH", "/v1/definitions/deals/cells")
      .reply(200, R"({"data":{}})")
      .times(2)
      .reply(500)
      .header("X-Request-Id", "abc");
  // Two batches of 1000 succeed and the third fails, hence 2000 of 2500. The rest is the usual
  // message for a 500 status, with the reference taken from the `X-Request-Id` header.
  EXPECT_EQ(failure("app_set_many_definition_cells", cell_rows_payload(2500, "")),
            "2000 of 2500 rows were saved before the rest stopped — Vantrel couldn't finish that — try again in a "
            "moment (HTTP 500). (reference abc)");

  fake.clear_requests();
  fake.on("PATCH", "/v1/definitions/deals/cells").reply(422, R"({"error":{"message":"Bad cell."}})");
  // When the first batch fails nothing was saved, so the server's message stands alone without a
  // count. The single request below shows that the remaining batches are not tried.
  EXPECT_EQ(failure("app_set_many_definition_cells", cell_rows_payload(2500, "")), "Bad cell.");
  EXPECT_EQ(fake.requests().size(), 1u);
}

// The group belongs to the command that opened it: another command sent meanwhile carries none.
TEST_F(DefinitionRows, AnotherCommandSentDuringABulkEditCarriesNoGroup) {
  // Two promises fix the order of events: `second_arrived` tells the test that the bulk edit is
  // halfway through, and `release` lets it go on. No timing or sleeping is involved.
  std::promise<void> second_arrived;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Atomic because the handler counts here while the test's own thread is busy with the other
  // command.
  std::atomic<int> batches{0};
  fake.on("PATCH", "/v1/definitions/deals/cells").handle([&](const vantrel::testing::RecordedRequest&) {
    // Just the second batch is held. Matching the count exactly also matters because a promise can
    // be set once, and a second `set_value` would throw. The first and third batches pass straight
    // through.
    if (++batches == 2) {
      second_arrived.set_value();
      released.wait();
    }
    return vantrel::testing::FakeReply{200, R"({"data":{}})"};
  });
  fake.on("GET", "/v1/definitions/deals/rows/7/assignments").reply(200, "[]");
  // The bulk edit has to be started without waiting for it, since its second batch cannot finish
  // until this test releases it.
  auto bulk = vantrel::testing::start(table, env.app, "app_set_many_definition_cells",
                                      cell_rows_payload(2500, R"("undoGroup":"g1")"));
  second_arrived.get_future().wait();
  // Runs while the second batch is still held in the handler, which is the moment when a group
  // kept in shared state would leak into another command.
  EXPECT_EQ(call("list_record_assignments", R"({"key":"deals","rowId":"7"})").json, "[]");
  // Must come before the await below. The bulk edit waits for this signal, so awaiting it first
  // would block forever.
  release.set_value();
  EXPECT_TRUE(vantrel::testing::await(std::move(bulk)).ok);
  for (const auto& request : fake.requests()) {
    // The three batches are the PATCH requests and must carry the header. The assignment list is
    // the GET and must not.
    const bool in_group = request.method == "PATCH";
    EXPECT_EQ(request.headers.contains("X-Undo-Group"), in_group) << request.method << " " << request.path;
  }
}

// Follows the same batching rules as the cell edit but with 100 ids to a request, so 250 ids make
// 100, 100 and 50.
TEST_F(DefinitionRows, GroupRowsGoAHundredAtATime) {
  fake.on("POST", "/v1/definitions/deals/groups/g1/rows")
      .reply(200, R"({"data":{"added":["a"],"count":100,"x":"k"},"m":1})")
      .times(1)
      .reply(200, R"({"data":{"added":["b"],"count":100,"new":1}})")
      .times(1)
      .reply(200, R"({"data":{"added":["c"],"count":50.5}})");
  // The first answer is the base for the merge. Its `x` and `m` are kept, while `new`, which first
  // appears in the second answer, is dropped. The lists are joined, but `count` ends at 100 + 100
  // = 200, because 50.5 is not a whole number and is not added.
  EXPECT_EQ(call("app_add_definition_group_rows", ids_payload(250)).json,
            R"({"data":{"added":["a","b","c"],"count":200,"x":"k"},"m":1})");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(rows_in(requests[0].body, "ids"), 100u);
  EXPECT_EQ(rows_in(requests[2].body, "ids"), 50u);

  fake.clear_requests();
  fake.on("POST", "/v1/definitions/deals/groups/g1/rows")
      .reply(200, R"({"data":{}})")
      .times(1)
      .reply(422, R"({"error":{"message":"nope","reference_code":"R1"}})");
  // One batch of 100 was saved before the second was refused. This time the reference comes from
  // `reference_code` in the error body, and the third batch is not sent, which leaves two
  // requests.
  EXPECT_EQ(failure("app_add_definition_group_rows", ids_payload(250)),
            "100 of 250 rows were saved before the rest stopped — nope (reference R1)");
  EXPECT_EQ(fake.requests().size(), 2u);

  fake.on("POST", "/v1/definitions/deals/groups/g1/rows").reply(200, "{}");
  fake.clear_requests();
  // One id over the limit: the first request takes 100 and the second carries the single id left
  // over.
  call("app_add_definition_group_rows", ids_payload(101));
  requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(rows_in(requests[1].body, "ids"), 1u);
  fake.clear_requests();
  // An empty list still sends one request, with `"ids":[]`, and its answer comes back as it is.
  EXPECT_EQ(call("app_add_definition_group_rows", ids_payload(0)).json, "{}");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"ids":[]})");
}

// The imports whose work grows with the file wait 300 seconds; every other request keeps 20.
TEST_F(DefinitionRows, OnlyTheLongImportsGetTheLongLimit) {
  auto transport = std::make_shared<vantrel::testing::RecordingTransport>();
  // The replacement affects the app's shared transport, not just this fixture, so it has to be in
  // place before the first call and undone afterwards.
  api::testing::set_seams({transport, nullptr, nullptr});
  struct Case {
    const char* command;
    const char* payload;
    int seconds;
  };
  // Not every import is long: starting an import job and asking after one keep the 20 seconds. The
  // raw row list is included because its answer takes a different path from the parsed ones.
  const Case cases[] = {
      {"app_import_board", R"({"request":{}})", 300},
      {"app_plan_board_import", R"({"request":{}})", 300},
      {"app_read_import_cells", R"({"request":{}})", 300},
      {"app_plan_definition_import", R"({"key":"deals","request":{}})", 300},
      {"app_start_definition_import_job", R"({"key":"deals","request":{}})", 20},
      {"app_definition_import_job", R"({"key":"deals","jobId":"j"})", 20},
      {"app_suggest_vocabulary", R"({"header":"h","prefix":"p"})", 20},
      {"app_definition_row", R"({"key":"deals","rowId":"r"})", 20},
      {"app_definition_rows", R"({"key":"deals"})", 20},
  };
  // The answers are ignored, since just the time limit recorded with each request matters here.
  for (const auto& c : cases) call(c.command, c.payload);
  const auto sent = transport->requests();
  // Restored before the first ASSERT, because a failed ASSERT leaves the test at once and would
  // let the recording transport leak into later tests.
  api::testing::reset_seams();
  // Requests are matched to cases by position, so each command must have sent exactly one.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].timeout, std::chrono::seconds(cases[i].seconds)) << cases[i].command;
}

TEST_F(DefinitionRows, ArgumentsAndBlankRouteValuesAreRefusedBeforeSending) {
  const Refusal cases[] = {
      {"app_definition_row", R"({"key":"leads","rowId":""})", "That row id is empty."},
      {"app_definition_row", R"({"key":" ","rowId":"1"})", "That definition key is empty."},
      {"app_definition_rows", R"({"key":""})", "That definition key is empty."},
      {"app_definition_aggregates", R"({"key":"","narrowing":{"q":"x"}})", "That definition key is empty."},
      {"app_set_definition_row_status", R"({"key":"leads","rowId":"\t","status":"s","notes":""})",
       "That row id is empty."},
      {"add_record_assignee", R"({"key":"deals","rowId":"7","role":" ","accountId":"u"})", "That role id is empty."},
      {"remove_record_assignee", R"({"key":"deals","rowId":"7","role":"r","accountId":""})",
       "That account id is empty."},
      {"app_delete_definition_group", R"({"key":"deals","groupId":""})", "That group id is empty."},
      {"app_add_definition_group_rows", R"({"key":"deals","groupId":" ","ids":["a"]})", "That group id is empty."},
      {"app_definition_import_job", R"({"key":"deals","jobId":""})", "That import job id is empty."},
      {"app_set_many_definition_cells", R"({"key":"","rows":[]})", "That definition key is empty."},
      {"app_set_definition_row_status", R"({"key":"leads","rowId":"7","status":"won"})",
       "invalid args `notes` for command `app_set_definition_row_status`: command app_set_definition_row_status "
       "missing required key notes"},
      {"app_definition_row", R"({"key":"leads","rowId":42})",
       "invalid args `rowId` for command `app_definition_row`: invalid type: integer `42`, expected a string"},
      {"app_definition_rows", R"({"key":"deals","dealRowId":7})",
       "invalid args `dealRowId` for command `app_definition_rows`: invalid type: integer `7`, expected a string"},
      {"app_act_on_definition_rows", R"({"key":"deals"})",
       "invalid args `body` for command `app_act_on_definition_rows`: command app_act_on_definition_rows missing "
       "required key body"},
      {"app_set_many_definition_cells", R"({"key":"deals","rows":[{"id":"a"}]})",
       "invalid args `rows` for command `app_set_many_definition_cells`: missing field `cells`"},
      {"app_add_row_file", R"({"key":"deals","rowId":" ","name":"n","contentType":"c","sizeBytes":0,"documentType":""})",
       "That row id is empty."},
      {"app_add_row_file", R"({"key":"deals","rowId":"7","name":"n","contentType":"c","sizeBytes":1e3,"documentType":""})",
       "invalid args `sizeBytes` for command `app_add_row_file`: invalid type: floating point `1000.0`, expected i64"},
      {"app_add_row_file", R"({"key":"deals","rowId":"7","name":"n","contentType":"c","sizeBytes":10.5,"documentType":""})",
       "invalid args `sizeBytes` for command `app_add_row_file`: invalid type: floating point `10.5`, expected i64"},
      {"app_add_row_file", R"({"key":"deals","rowId":"7","name":"n","contentType":"c","sizeBytes":"5","documentType":""})",
       "invalid args `sizeBytes` for command `app_add_row_file`: invalid type: string \\\"5\\\", expected i64"},
      {"app_add_row_file", R"({"key":"deals","rowId":"7","name":"n","contentType":"c","sizeBytes":5})",
       "invalid args `documentType` for command `app_add_row_file`: command app_add_row_file missing required key "
       "documentType"},
      {"app_suggest_vocabulary", R"({"header":"h","prefix":null})",
       "invalid args `prefix` for command `app_suggest_vocabulary`: invalid type: null, expected a string"},
      {"app_suggest_vocabulary", "{}",
       "invalid args `header` for command `app_suggest_vocabulary`: command app_suggest_vocabulary missing "
       "required key header"},
      {"app_plan_definition_import", R"({"request":{}})",
       "invalid args `key` for command `app_plan_definition_import`: command app_plan_definition_import missing "
       "required key key"},
      {"change_record_assignees", R"({"key":"deals","rowIds":["a"],"role":"r","add":[],"remove":[],"undoGroup":"a\nb"})",
       "That undo group holds a line break."},
      {"app_act_on_definition_rows", R"({"key":"deals","body":{},"undoGroup":"a\rb"})",
       "That undo group holds a line break."},
      {"app_set_many_definition_cells", R"({"key":"deals","rows":[],"undoGroup":"a\u0000b"})",
       "That undo group holds a control character."},
  };
  expect_refusals(cases);
}

}  // namespace
}  // namespace vantrel::features::boards::testing
