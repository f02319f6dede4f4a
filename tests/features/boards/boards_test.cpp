/*
 * Drives the boards commands end to end against the fake platform: a JSON payload goes in, the
 * request it causes is compared, a canned reply comes back, and the command's JSON answer is
 * compared as text. Most tests are tables of cases with a loop that registers the reply for a
 * route, calls the command and checks the outcome. The reply has to be registered before the call,
 * and recorded requests are cleared where a case counts them. Between them the tables fix which
 * payloads are refused, how ids become routes, which reply shapes are accepted, and how a fault in
 * a reply is worded.
 */
#include <gtest/gtest.h>

#include <string>

#include "boards_fixture.hpp"

namespace vantrel::features::boards::testing {
namespace {

// Adds nothing to the fixture; it only gives these tests the suite name `Boards`.
class Boards : public BoardsTest {};

// Has the 8-4-4-4-12 form that sends an action command to `/v1/boards/` instead of
// `/v1/definitions/`.
constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";

// A board with only its required members, and the same board as the page receives it.
constexpr const char* kBareBoard = R"({"id":"b","name":"n","purpose":"p","view":"table","columns":[],"rows":[]})";
// Answers are compared as text, so the order of members counts as much as their values. Members
// absent from the bare board still appear here: `access` and `definitionKey` as empty text,
// `canShare` and `recordTabs` as null. A new board member changes this constant and the longer
// literals below that spell out a board.
constexpr const char* kBareBoardOut =
    R"({"id":"b","name":"n","purpose":"p","view":"table","access":"","canShare":null,"definitionKey":"","recordTabs":null,"columns":[],"rows":[]})";

// The commands whose answer is dropped (null), relayed whole, or relayed as its `data` member.
const RelayCase kRelays[] = {
    {"delete_board", R"({"id":"b-1"})", "DELETE", "/v1/boards/b-1", "", nullptr, Gives::null},
    {"delete_board", R"({"id":"x/../y?z"})", "DELETE", "/v1/boards/x%2F..%2Fy%3Fz", "", nullptr, Gives::null},
    {"delete_board", R"({"id":"123E4567-E89B-12D3-A456-426614174000"})", "DELETE",
     "/v1/boards/123E4567-E89B-12D3-A456-426614174000", "", nullptr, Gives::null},
    {"update_board_column_option", R"({"boardId":"b","columnId":"c","optionId":"o"})", "PATCH",
     "/v1/boards/b/columns/c/options/o", "", "{}", Gives::null},
    {"update_board_column_option",
     R"({"boardId":"b","columnId":"c","optionId":"o","label":null,"tone":"red","groupLabel":""})", "PATCH",
     "/v1/boards/b/columns/c/options/o", "", R"({"groupLabel":"","tone":"red"})", Gives::null},
    {"update_board_column_option", R"({"boardId":"a/b","columnId":"c?d","optionId":"o","label":"L"})", "PATCH",
     "/v1/boards/a%2Fb/columns/c%3Fd/options/o", "", R"({"label":"L"})", Gives::null},
    {"remove_board_column_option", R"({"boardId":"b","columnId":"c","optionId":"o 1"})", "DELETE",
     "/v1/boards/b/columns/c/options/o%201", "", nullptr, Gives::null},
    {"reorder_board_column_options", R"({"boardId":"b","columnId":"c","order":[]})", "PUT",
     "/v1/boards/b/columns/c/options/order", "", R"({"order":[]})", Gives::null},
    {"reorder_board_column_options", R"({"boardId":"b","columnId":"c","order":["o2","o1","o2"]})", "PUT",
     "/v1/boards/b/columns/c/options/order", "", R"({"order":["o2","o1","o2"]})", Gives::null},
    {"update_board_formula", R"({"boardId":"b","columnId":"c","expression":" {a} + 1 "})", "PUT",
     "/v1/boards/b/columns/c/formula", "", R"({"expression":" {a} + 1 "})", Gives::null},
    {"preview_formula", R"({"input":null})", "POST", "/v1/formulas/preview", "", "null", Gives::whole},
    {"preview_formula", R"({"input":[1,"a"]})", "POST", "/v1/formulas/preview", "", R"([1,"a"])", Gives::whole},
    {"preview_formula", R"({"input":{"rows":[],"label":"L","expression":"x"}})", "POST", "/v1/formulas/preview",
     "", R"({"expression":"x","label":"L","rows":[]})", Gives::whole},
    {"update_board_action", R"({"target":"123e4567-e89b-12d3-a456-426614174000","actionId":"a1","enabled":false})",
     "PATCH", "/v1/boards/123e4567-e89b-12d3-a456-426614174000/actions/a1", "", R"({"enabled":false})",
     Gives::null},
    {"update_board_action", R"({"target":"deals","actionId":"a1"})", "PATCH", "/v1/definitions/deals/actions/a1",
     "", "{}", Gives::null},
    {"update_board_action",
     R"({"target":"deals","actionId":"a/1","label":null,"config":null,"icon":"","enabled":true})", "PATCH",
     "/v1/definitions/deals/actions/a%2F1", "", R"({"enabled":true,"icon":""})", Gives::null},
    {"update_board_action", R"({"target":"deals","actionId":"a1","config":{"b":1,"a":{}},"label":"Go"})", "PATCH",
     "/v1/definitions/deals/actions/a1", "", R"({"config":{"a":{},"b":1},"label":"Go"})", Gives::null},
    {"reorder_board_actions", R"({"target":"deals","order":[]})", "PUT", "/v1/definitions/deals/actions/order", "",
     R"({"order":[]})", Gives::null},
    {"reorder_board_actions", R"({"target":"123e4567-e89b-12d3-a456-426614174000","order":["b","a"]})", "PUT",
     "/v1/boards/123e4567-e89b-12d3-a456-426614174000/actions/order", "", R"({"order":["b","a"]})", Gives::null},
    {"remove_board_action", R"({"target":"deals","actionId":"a1"})", "DELETE", "/v1/definitions/deals/actions/a1",
     "", nullptr, Gives::null},
    {"preview_board_transfer", R"({"sourceBoardId":"a b/é","targetBoardId":"T"})", "POST",
     "/v1/boards/a%20b%2F%C3%A9/transfer-preview", "", R"({"mapping":{},"targetBoardId":"T"})", Gives::data},
    {"preview_board_transfer", R"({"sourceBoardId":"S","targetBoardId":"S","mapping":null})", "POST",
     "/v1/boards/S/transfer-preview", "", R"({"mapping":{},"targetBoardId":"S"})", Gives::data},
    // Only letters, digits and "-._~" stay as they are in the source id.
    {"preview_board_transfer", R"({"sourceBoardId":"a:b+c","targetBoardId":"T","mapping":{"s2":"t","s1":null}})",
     "POST", "/v1/boards/a%3Ab%2Bc/transfer-preview", "", R"({"mapping":{"s1":null,"s2":"t"},"targetBoardId":"T"})",
     Gives::data},
    {"preview_board_transfer", R"({"sourceBoardId":"123e4567-e89b-12d3-a456-426614174000","targetBoardId":"T",
       "mapping":[1]})",
     "POST", "/v1/boards/123e4567-e89b-12d3-a456-426614174000/transfer-preview", "",
     R"({"mapping":[1],"targetBoardId":"T"})", Gives::data},
};

// The table fixes what leaves the application. Optional members that are absent or null are left
// out, but empty text is kept: label null, tone `red` and an empty groupLabel send
// `{"groupLabel":"","tone":"red"}`. Ids are percent-encoded, so the slashes of `x/../y?z` stay
// inside one path segment as `x%2F..%2Fy%3Fz`. Bodies are written with their keys sorted, whatever
// the order in the payload.
TEST_F(Boards, RelaysSendTheirRequestAndAnswerAsTheirModeSays) {
  // Two commands treat null in their own way. `preview_formula` sends the value of `input` itself
  // as the body, so null goes out as the text `null`. `preview_board_transfer` always sends a
  // `mapping`: absent or null becomes `{}`, while another value, even the array `[1]`, passes
  // unchanged, and nulls inside the mapping are kept.
  expect_relays(kRelays);
}

// The answer of a change that replies null may be empty or any JSON; text that is not JSON fails.
TEST_F(Boards, DroppedAnswersAreStillRead) {
  // A 204 without a body counts as success; demanding JSON here would turn a completed delete into
  // an error.
  fake.on("DELETE", "/v1/boards/b").reply(204);
  EXPECT_EQ(call("delete_board", R"({"id":"b"})").json, "null");
  // Registering the same route again replaces its earlier reply, which the rest of this test
  // depends on. The content of `data` must not leak into the answer.
  fake.on("DELETE", "/v1/boards/b").reply(200, R"({"data":{"id":"b","removed":true}})");
  EXPECT_EQ(call("delete_board", R"({"id":"b"})").json, "null");
  fake.on("DELETE", "/v1/definitions/deals/actions/a").reply(200, R"({"data":{"id":"a"}})");
  EXPECT_EQ(call("remove_board_action", R"({"target":"deals","actionId":"a"})").json, "null");
  // Status 200 is not enough: the body is parsed before it is dropped, and the bare word `removed`
  // is not JSON.
  fake.on("DELETE", "/v1/boards/b").reply(200, "removed");
  EXPECT_TRUE(failure("delete_board", R"({"id":"b"})").starts_with("unexpected response shape: "));
  // For a command that relays the whole answer, an empty body becomes null as well, not a failure.
  fake.on("POST", "/v1/formulas/preview").reply(200, "");
  EXPECT_EQ(call("preview_formula", R"({"input":{}})").json, "null");
  // A `data` that is present but null is a valid answer and is relayed as null; its neighbour
  // `warnings` is lost, since only `data` is passed on.
  fake.on("POST", "/v1/boards/S/transfer-preview").reply(200, R"({"data":null,"warnings":[]})");
  EXPECT_EQ(call("preview_board_transfer", R"({"sourceBoardId":"S","targetBoardId":"T"})").json, "null");
  // A missing `data` is an error, unlike the null one above, so a reader that treats both alike
  // breaks one of these two checks.
  fake.on("POST", "/v1/boards/S/transfer-preview").reply(200, R"({"mapped":[]})");
  EXPECT_TRUE(failure("preview_board_transfer", R"({"sourceBoardId":"S","targetBoardId":"T"})")
                  .starts_with("unexpected response shape: missing field `data`"));
}

// The commands whose answer is read into a record and written back in that record's form.
TEST_F(Boards, RecordAnswersAreReadStrictlyAndWrittenInTheirForm) {
  // One call and its round trip: `body` is what the command must send, `answer` is what the fake
  // platform returns, and `reply` is the exact text the command must give back. The last two are
  // strings because some cases join them from pieces.
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* body;  // nullptr: none
    std::string answer;
    std::string reply;
  };
  // Copied into strings so that the table can join them to literals with `+`, which two plain
  // character pointers do not allow.
  const std::string bare = kBareBoard;
  const std::string bare_out = kBareBoardOut;
  // Shows how replies are read. Unknown members such as `extra` and `zzz` are ignored, and absent
  // optional ones get a default. A record may also come as an array in member order:
  // `["a2","L2","","k",{},false,-3]` is an action, and `[board]` stands for the envelope with
  // `data`. In the free-form `cells`, a repeated key keeps its last value and keys come out
  // sorted, so `{"b":1,"a":2,"b":3}` becomes `{"a":2,"b":3}`. A null `createdBy` or `rowId` is
  // left out of the output, whereas a null `canShare` is written as null.
  const Case cases[] = {
      {"list_boards", "{}", "GET", "/v1/boards", nullptr, R"({"data":[]})", "[]"},
      {"list_boards", "{}", "GET", "/v1/boards", nullptr, "{\"data\":[" + bare + "," + bare + "]}",
       "[" + bare_out + "," + bare_out + "]"},
      {"update_board", R"({"id":"b-1"})", "PATCH", "/v1/boards/b-1", "{}",
       R"({"data":{"id":"b-1","name":"P","purpose":"x","view":"table","columns":[{"id":"c","label":"L","kind":"select","position":0,"options":[{"id":"o","value":"v","label":"V","tone":"red","position":1,"extra":1}]}],"rows":[{"id":"r","position":0,"cells":{"b":1,"a":2,"b":3},"createdBy":null}],"zzz":1}})",
       R"({"id":"b-1","name":"P","purpose":"x","view":"table","access":"","canShare":null,"definitionKey":"","recordTabs":null,"columns":[{"id":"c","label":"L","kind":"select","position":0,"calculation":"","config":{},"options":[{"id":"o","value":"v","label":"V","tone":"red","groupLabel":"","position":1}],"starred":false}],"rows":[{"id":"r","position":0,"cells":{"a":2,"b":3}}]})"},
      {"update_board", R"({"id":"b","name":null,"view":"kanban"})", "PATCH", "/v1/boards/b", R"({"view":"kanban"})",
       "{\"data\":" + bare + "}", bare_out},
      {"update_board", R"({"id":"b","name":"","purpose":"Deals"})", "PATCH", "/v1/boards/b",
       R"({"name":"","purpose":"Deals"})", "{\"data\":" + bare + "}", bare_out},
      {"set_board_record_tabs", R"({"id":"b"})", "PATCH", "/v1/boards/b", R"({"recordTabs":null})",
       R"({"data":{"id":"b","name":"n","purpose":"p","view":"table","columns":[],"rows":[],"access":"write","canShare":true,"definitionKey":"deals","recordTabs":["notes"]}})",
       R"({"id":"b","name":"n","purpose":"p","view":"table","access":"write","canShare":true,"definitionKey":"deals","recordTabs":["notes"],"columns":[],"rows":[]})"},
      {"set_board_record_tabs", R"({"id":"b","recordTabs":null})", "PATCH", "/v1/boards/b",
       R"({"recordTabs":null})",
       R"({"data":{"id":"b","name":"n","purpose":"p","view":"table","columns":[],"rows":[],"canShare":null,"recordTabs":[]}})",
       R"({"id":"b","name":"n","purpose":"p","view":"table","access":"","canShare":null,"definitionKey":"","recordTabs":[],"columns":[],"rows":[]})"},
      {"set_board_record_tabs", R"({"id":"b","recordTabs":["files","notes","files"]})", "PATCH", "/v1/boards/b",
       R"({"recordTabs":["files","notes","files"]})", "{\"data\":" + bare + "}", bare_out},
      {"create_board", R"({"name":"Pipeline","purpose":"deals","columns":[{"label":"Stage","kind":"select","width":3},["Due","date"]]})",
       "POST", "/v1/boards",
       R"({"columns":[{"kind":"select","label":"Stage"},{"kind":"date","label":"Due"}],"name":"Pipeline","purpose":"deals"})",
       "{\"data\":" + bare + "}", bare_out},
      {"create_board", R"({"name":" ","purpose":"","columns":[]})", "POST", "/v1/boards",
       R"({"columns":[],"name":" ","purpose":""})", "[" + bare + "]", bare_out},
      {"add_board_column_option", R"({"boardId":"b","columnId":"c","label":"","tone":"red"})", "POST",
       "/v1/boards/b/columns/c/options", R"({"label":"","tone":"red"})",
       R"({"data":{"position":-1,"tone":"red","label":"","value":"v","id":"o","more":{"x":[1]}}})",
       R"({"id":"o","value":"v","label":"","tone":"red","groupLabel":"","position":-1})"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions", nullptr,
       R"({"data":[{"id":"a","label":"L","icon":"i","kind":"k","config":{"z":1,"a":null},"enabled":true,"position":2,"x":0},["a2","L2","","k",{},false,-3]]})",
       R"([{"id":"a","label":"L","icon":"i","kind":"k","config":{"a":null,"z":1},"enabled":true,"position":2},{"id":"a2","label":"L2","icon":"","kind":"k","config":{},"enabled":false,"position":-3}])"},
      {"add_board_action", R"({"target":"deals","label":"L","icon":"i","kind":"k","config":{}})", "POST",
       "/v1/definitions/deals/actions", R"({"config":{},"icon":"i","kind":"k","label":"L"})",
       R"({"data":{"id":"a","label":"L","icon":"i","kind":"k","config":{},"enabled":true,"position":0}})",
       R"({"id":"a","label":"L","icon":"i","kind":"k","config":{},"enabled":true,"position":0})"},
      {"copy_board", R"({"from":"b","name":" Copy of b ","rows":false})", "POST", "/v1/boards/copy",
       R"({"from":"b","name":" Copy of b ","rows":false})",
       "{\"data\":{\"board\":" + bare +
           R"(,"counts":{"columns":3,"rowsCopied":4294967295,"rowsSkipped":0},"skipped":[{"rowId":"r1","reason":"x"},{"column":"c","cells":3,"rowId":null,"reason":"y"},{"reason":"z"}]}})",
       "{\"board\":" + bare_out +
           R"(,"counts":{"columns":3,"rowsCopied":4294967295,"rowsSkipped":0},"skipped":[{"rowId":"r1","reason":"x"},{"column":"c","cells":3,"reason":"y"},{"reason":"z"}]})"},
      {"list_workspace_members", "{}", "GET", "/v1/workspace/members", nullptr,
       R"({"data":[{"accountId":"a","email":"e","role":"owner","since":"2024","extra":1},{"since":"s","role":"r","displayName":"D","email":"f","accountId":"b"}],"total":2})",
       R"([{"accountId":"a","email":"e","displayName":"","role":"owner","since":"2024"},{"accountId":"b","email":"f","displayName":"D","role":"r","since":"s"}])"},
      {"list_workspace_members", "{}", "GET", "/v1/workspace/members", nullptr, R"({"data":[]})", "[]"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", nullptr, R"({"data":{}})",
       R"({"pipelineByStage":{},"totalFacilities":0,"newThisWeek":0,"comms":{"totalChannels":0,"totalConversations":0,"unreadConversations":0,"pendingResponses":0},"recentActivity":[]})"},
  };
  // The request side differs by command. `update_board` with only an id sends `{}`, but
  // `set_board_record_tabs` without `recordTabs` sends an explicit null. New columns are reduced
  // to `kind` and `label`: `width` is dropped, and the pair `["Due","date"]` is sent as an object.
  // Names go out untrimmed, spaces included. Request keys are sorted, while the reply keeps the
  // record's own member order.
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + c.payload;
    // Without this, requests from earlier cases would stay in the list, and both the count of one
    // and the look at index 0 below would be wrong.
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, c.answer);
    const Answer answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.ok) << what << ": " << answer.json;
    EXPECT_EQ(answer.json, c.reply) << what;
    const auto requests = fake.requests();
    // An ASSERT, because the next lines index the first request; with an empty list they would
    // read past its end. The other checks are EXPECTs, so one bad case does not hide the rest of
    // the table.
    ASSERT_EQ(requests.size(), 1u) << what;
    EXPECT_EQ(requests[0].method, c.method) << what;
    // A null `body` is turned into empty text first, since comparing a string with a null pointer
    // is undefined. This also proves that the GET cases send no body.
    EXPECT_EQ(requests[0].body, c.body ? c.body : "") << what;
  }
}

// Whether a target is a board or a definition is decided by its spelling alone, with no lookup.
// Hexadecimal digits in the groups 8-4-4-4-12, in either case, mean a board; anything else is
// taken as a definition key and goes to the other route without an error.
TEST_F(Boards, ActionButtonsOfABoardOrADefinition) {
  struct Case {
    std::string target;
    std::string path;
  };
  const std::string uuid = kUuid;
  // After two matches come near misses, each breaking one part of the pattern: no hyphens, the
  // first hyphen one place late, a final `g` that is no hexadecimal digit, a last group of 11
  // digits, and one of 13. A looser check, such as length alone, would accept the case with `g`,
  // which also has 36 characters.
  const Case cases[] = {
      {uuid, "/v1/boards/" + uuid + "/actions"},
      {"123E4567-E89B-12D3-A456-426614174ABC", "/v1/boards/123E4567-E89B-12D3-A456-426614174ABC/actions"},
      {"123e4567e89b12d3a456426614174000", "/v1/definitions/123e4567e89b12d3a456426614174000/actions"},
      {"123e4567e-89b-12d3-a456-42661417400", "/v1/definitions/123e4567e-89b-12d3-a456-42661417400/actions"},
      {"123e4567-e89b-12d3-a456-42661417400g", "/v1/definitions/123e4567-e89b-12d3-a456-42661417400g/actions"},
      {"123e4567-e89b-12d3-a456-42661417400", "/v1/definitions/123e4567-e89b-12d3-a456-42661417400/actions"},
      {"123e4567-e89b-12d3-a456-4266141740000", "/v1/definitions/123e4567-e89b-12d3-a456-4266141740000/actions"},
      {"deals", "/v1/definitions/deals/actions"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("GET", c.path).reply(200, R"({"data":[]})");
    // The answer is `[]` for either route, so this line cannot tell them apart; the path check
    // below does.
    EXPECT_EQ(call("list_board_actions", json::write(Json{{"target", c.target}})).json, "[]") << c.target;
    // Stops the test before index 0 is read if nothing was sent.
    ASSERT_EQ(fake.requests().size(), 1u) << c.target;
    EXPECT_EQ(fake.requests()[0].path, c.path);
  }
}

// Every fault of an answer fails the whole command with one sentence; nothing is passed on in part.
TEST_F(Boards, AnswersThatAreNotTheirRecordFail) {
  // One reply that must be refused although its status is 200. `fault` is a part of the expected
  // sentence, not the whole, so a case need not spell out the text that follows it.
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    std::string answer;
    const char* fault;  // what the sentence must name after "unexpected response shape: "
  };
  // Wraps one row in a board that is otherwise complete, so that the row is the only possible
  // fault. The closing text ends the rows, the board, the `data` list and the envelope, in that
  // order.
  auto boards_with_row = [](const std::string& row) {
    return R"({"data":[{"id":"b","name":"n","purpose":"p","view":"table","columns":[],"rows":[)" + row + "]}]}";
  };
  // Leaves out `rows` on purpose: the caller must supply it or test its absence. Names are matched
  // by case, so `"ROWS":[]` is an unknown member and the fault is the missing `rows`. As `id` is
  // already written here, passing it again yields a duplicate.
  auto board_with = [](const std::string& members) {
    return R"({"data":[{"id":"b","name":"n","purpose":"p","view":"table","columns":[],)" + members + "}]}";
  };
  // Null is not the same as absent: `access` may be missing, but null is refused. Repeating a
  // record's member fails even with an equal value, unlike a repeated key in `cells`. Numbers must
  // be written as integers, so 1.0 is refused too. For a board given as an array,
  // `["b","n","p","table"]` fills four places, the next four (`access` to `recordTabs`) take
  // defaults, and `columns` at index 8 is the first that cannot, hence `invalid length 8`. With
  // eleven elements the surplus one is reported instead.
  const Case cases[] = {
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":2147483648,"cells":{}})"),
       "invalid value: integer `2147483648`, expected i32"},
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":1.0,"cells":{}})"),
       "invalid type: floating point `1.0`, expected i32"},
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":"1","cells":{}})"),
       "invalid type: string \"1\", expected i32"},
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":1e2,"cells":{}})"),
       "expected i32"},
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":0,"cells":null})"),
       "invalid type: null, expected a map"},
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":0,"cells":[]})"),
       "invalid type: sequence, expected a map"},
      {"list_boards", "{}", "GET", "/v1/boards", boards_with_row(R"({"id":"r","position":0})"),
       "missing field `cells`"},
      {"list_boards", "{}", "GET", "/v1/boards", board_with(R"("rows":[],"access":null)"),
       "invalid type: null, expected a string"},
      {"list_boards", "{}", "GET", "/v1/boards", board_with(R"("rows":null)"),
       "invalid type: null, expected a sequence"},
      {"list_boards", "{}", "GET", "/v1/boards", board_with(R"("ROWS":[])"), "missing field `rows`"},
      {"list_boards", "{}", "GET", "/v1/boards", board_with(R"("rows":[],"canShare":null,"canShare":true)"),
       "duplicate field `canShare`"},
      {"list_boards", "{}", "GET", "/v1/boards", board_with(R"("rows":[],"id":"b")"), "duplicate field `id`"},
      // The first `id` is refused for its null before it could be seen twice.
      {"list_boards", "{}", "GET", "/v1/boards",
       R"({"data":[{"id":null,"id":"b","name":"n","purpose":"p","view":"t","columns":[],"rows":[]}]})",
       "invalid type: null, expected a string"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":[{"id":"b","view":"t","columns":[],"rows":[]}]})",
       "missing field `name`"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":[["b","n","p","table"]]})",
       "invalid length 8, expected struct Board with 10 elements"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":[["b","n","p","t","",null,"",null,[],[],1]]})",
       "trailing characters"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":{}})", "invalid type: map, expected a sequence"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":null})", "invalid type: null, expected a sequence"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"boards":[]})", "missing field `data`"},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":[],"data":[]})", "duplicate field `data`"},
      {"list_boards", "{}", "GET", "/v1/boards", "<html>", ""},
      {"list_boards", "{}", "GET", "/v1/boards", R"({"data":[)", ""},
      {"list_boards", "{}", "GET", "/v1/boards", std::string(100000, '[') + std::string(100000, ']'), ""},
      {"list_boards", "{}", "GET", "/v1/boards",
       boards_with_row(R"({"id":"r","position":0,"cells":{"a":)" + std::string(5000, '[') + std::string(5000, ']') +
                       "}}"),
       ""},
      {"add_board_column_option", R"({"boardId":"b","columnId":"c","label":"l","tone":"t"})", "POST",
       "/v1/boards/b/columns/c/options", R"({"data":{"id":"o","value":"v","label":"l","position":0}})",
       "missing field `tone`"},
      {"add_board_column_option", R"({"boardId":"b","columnId":"c","label":"l","tone":"t"})", "POST",
       "/v1/boards/b/columns/c/options", R"({"id":"o"})", "missing field `data`"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions",
       R"({"data":[{"id":"a","label":"L","icon":"i","kind":"k","config":{},"enabled":true,"position":0},{"id":"a","label":"L","icon":"i","kind":"k","config":{},"enabled":true}]})",
       "missing field `position`"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions",
       R"({"data":[{"id":1,"label":"L","icon":"i","kind":"k","config":{},"enabled":true,"position":0}]})",
       "invalid type: integer `1`, expected a string"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions",
       R"({"data":[{"id":"a","label":"L","icon":"i","kind":"k","config":null,"enabled":true,"position":0}]})",
       "invalid type: null, expected a map"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions",
       R"({"data":[{"id":"a","label":"L","icon":"i","kind":"k","config":{},"enabled":1,"position":0}]})",
       "invalid type: integer `1`, expected a boolean"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions",
       R"({"data":[{"id":"a","label":"L","icon":"i","kind":"k","config":{},"enabled":true,"position":-2147483649}]})",
       "expected i32"},
      {"list_board_actions", R"({"target":"deals"})", "GET", "/v1/definitions/deals/actions", R"({"data":null})",
       "invalid type: null, expected a sequence"},
      {"copy_board", R"({"from":"b","name":"n","rows":true})", "POST", "/v1/boards/copy",
       "{\"data\":{\"board\":" + std::string(kBareBoard) +
           R"(,"counts":{"columns":0,"rowsCopied":-1,"rowsSkipped":0},"skipped":[]}})",
       "invalid value: integer `-1`, expected u32"},
      {"copy_board", R"({"from":"b","name":"n","rows":true})", "POST", "/v1/boards/copy",
       "{\"data\":{\"board\":" + std::string(kBareBoard) +
           R"(,"counts":{"columns":0,"rowsCopied":4294967296,"rowsSkipped":0},"skipped":[]}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"copy_board", R"({"from":"b","name":"n","rows":true})", "POST", "/v1/boards/copy",
       "{\"data\":{\"board\":" + std::string(kBareBoard) +
           R"(,"counts":{"columns":0,"rowsCopied":0,"rowsSkipped":0},"skipped":[{}]}})",
       "missing field `reason`"},
      {"copy_board", R"({"from":"b","name":"n","rows":true})", "POST", "/v1/boards/copy",
       R"({"data":{"counts":{"columns":0,"rowsCopied":0,"rowsSkipped":0},"skipped":[]}})", "missing field `board`"},
      {"list_workspace_members", "{}", "GET", "/v1/workspace/members",
       R"({"data":[{"accountId":"a","email":"e","role":"r","since":"s"},{"email":"e","role":"r","since":"s"}]})",
       "missing field `accountId`"},
      {"list_workspace_members", "{}", "GET", "/v1/workspace/members",
       R"({"data":[{"accountId":"a","email":"e","displayName":null,"role":"r","since":"s"}]})",
       "invalid type: null, expected a string"},
      {"list_workspace_members", "{}", "GET", "/v1/workspace/members", R"({"data":null})",
       "invalid type: null, expected a sequence"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"comms":null}})",
       "invalid type: null, expected struct CommsSummary"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"pipelineByStage":null}})",
       "invalid type: null, expected a map"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"recentActivity":null}})",
       "invalid type: null, expected a sequence"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"totalFacilities":null}})",
       "invalid type: null, expected i64"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"newThisWeek":1.5}})",
       "expected i64"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"pipelineByStage":{"a":"1"}}})",
       "expected i64"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary",
       R"({"data":{"totalFacilities":9223372036854775808}})", "expected i64"},
      {"dashboard_summary", "{}", "GET", "/v1/workspace/summary", R"({"data":{"delinquency":{"behind":null}}})",
       "invalid type: null, expected i64"},
  };
  // The number cases sit one step outside their range. For i32 that is 2147483648 and -2147483649,
  // for u32 -1 and 4294967296, and for i64 9223372036854775808. Nesting is bounded as well: 100000
  // open brackets at the top, or 5000 inside one cell, end in the same kind of sentence. One bad
  // element fails its whole list, as with the second action that lacks `position`.
  for (const auto& c : cases) {
    // The answer is cut to 200 characters because the nested-bracket case is 200000 long and would
    // flood a failure message. `substr` accepts shorter answers as they are.
    const std::string what = std::string(c.command) + " " + c.answer.substr(0, 200);
    fake.on(c.method, c.path).reply(200, c.answer);
    // `failure` checks that the call did not succeed and decodes the JSON string, so the faults
    // above are written with plain quotes, as in `string "1"`.
    const std::string sentence = failure(c.command, c.payload);
    EXPECT_TRUE(sentence.starts_with("unexpected response shape: ")) << what << ": " << sentence;
    EXPECT_NE(sentence.find(c.fault), std::string::npos) << what << ": " << sentence;
  }
}

// An empty body is an error for commands that read a record, whereas the dropped and whole relays
// turn it into null. The sentence also lacks the usual `unexpected response shape: ` opening, so a
// shared prefix added to every reader error would break this test.
TEST_F(Boards, AnEmptyBodyFailsWithTheReadersMessageAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"list_boards", "{}"}, {"copy_board", R"({"from":"b","name":"n","rows":true})"}, {"dashboard_summary", "{}"}};
  // Two spaces instead of nothing: a body of blanks must be treated like an empty one. The three
  // routes differ, so their replies can be registered together before the loop.
  fake.on("GET", "/v1/boards").reply(200, "  ");
  fake.on("POST", "/v1/boards/copy").reply(200, "");
  fake.on("GET", "/v1/workspace/summary").reply(200, "");
  for (const auto& [command, payload] : cases) {
    const std::string sentence = failure(command, payload);
    // Compared in full to prove that nothing stands before the reader's message. The body is read
    // as if it were `null`, which has four characters, and that fits the reported column 4.
    EXPECT_EQ(sentence, "invalid type: null, expected struct Data at line 1 column 4") << command;
  }
}

// The counterpart of the range faults above: the last values that fit must pass unchanged, so a
// check that is off by one fails either there or here.
TEST_F(Boards, EdgesOfTheRangesAreAccepted) {
  // Uses both ends of i32, 2147483647 for the column and -2147483648 for the row. The second row
  // is an array of three, `["r2",5,{"x":[]}]`, which leaves out the optional `createdBy` at the
  // end.
  fake.on("GET", "/v1/boards")
      .reply(200,
             R"({"data":[{"id":"b","name":"n","purpose":"p","view":"t","columns":[{"id":"c","label":"l","kind":"k","position":2147483647}],"rows":[{"id":"r","position":-2147483648,"cells":{},"createdBy":"ann"},["r2",5,{"x":[]}]]}]})");
  // `createdBy` is written for the first row, where it has a value, and left out for the second.
  // The column gains its four defaults: `calculation`, `config`, `options` and `starred`.
  EXPECT_EQ(
      call("list_boards").json,
      R"([{"id":"b","name":"n","purpose":"p","view":"t","access":"","canShare":null,"definitionKey":"","recordTabs":null,"columns":[{"id":"c","label":"l","kind":"k","position":2147483647,"calculation":"","config":{},"options":[],"starred":false}],"rows":[{"id":"r","position":-2147483648,"cells":{},"createdBy":"ann"},{"id":"r2","position":5,"cells":{"x":[]}}]}])");
}

// `delinquency` is the one part without a default: absent or null, it is left out of the reply.
// Once it is an object, even a partial one, it appears with its missing counts as 0.
TEST_F(Boards, TheDashboardFillsItsDefaultsAndLeavesOutNoDelinquency) {
  // Both members only point at text, so whatever they point at must live until the loop ends.
  struct Case {
    const char* data;
    const char* reply;
  };
  // The four counts written when `comms` is missing; the expected replies below are built on this
  // piece.
  const char* comms0 = R"("comms":{"totalChannels":0,"totalConversations":0,"unreadConversations":0,"pendingResponses":0})";
  const std::string zeros = std::string(R"({"pipelineByStage":{},"totalFacilities":0,"newThisWeek":0,)") + comms0;
  // Named variables, not temporaries, because the table keeps their `c_str()` pointers. Building
  // the text inside the table would leave those pointers dangling once the initializer is done.
  const std::string with_null = zeros + R"(,"recentActivity":[]})";
  // `delinquency` stands before `recentActivity` in the reply, so the shared start has to stop
  // short of both.
  const std::string with_overdue =
      zeros + R"(,"delinquency":{"overdue":2,"overdueAmountMinor":0,"behind":0},"recentActivity":[]})";
  // The last case mixes the rules. `won` is given as 3 and then 4, and the later value stays;
  // `new` comes first because keys are sorted. Negative totals and the largest i64 pass as they
  // are. `comms` fills the three counts it was not given. An activity with only an id gets empty
  // texts, but its `createdAt` becomes null, and the array of seven is read in member order.
  const Case cases[] = {
      {R"({"delinquency":null})", with_null.c_str()},
      {R"({"delinquency":{"overdue":2}})", with_overdue.c_str()},
      {R"({"pipelineByStage":{"won":3,"new":-1,"won":4},"totalFacilities":-5,"newThisWeek":9223372036854775807,"comms":{"unreadConversations":7},"recentActivity":[{"id":"a"},["b","t","e","n","x","s","2024"]],"x":{}})",
       R"({"pipelineByStage":{"new":-1,"won":4},"totalFacilities":-5,"newThisWeek":9223372036854775807,"comms":{"totalChannels":0,"totalConversations":0,"unreadConversations":7,"pendingResponses":0},"recentActivity":[{"id":"a","eventType":"","entityType":"","entityName":"","actorName":"","summary":"","createdAt":null},{"id":"b","eventType":"t","entityType":"e","entityName":"n","actorName":"x","summary":"s","createdAt":"2024"}]})"},
  };
  for (const auto& c : cases) {
    // Adds the envelope here, so the table holds only the content of `data`. Each round replaces
    // the reply of the round before.
    fake.on("GET", "/v1/workspace/summary").reply(200, std::string(R"({"data":)") + c.data + "}");
    EXPECT_EQ(call("dashboard_summary").json, c.reply) << c.data;
  }
}

// Refusals come in two kinds. A missing or mistyped argument gives a sentence that names the key
// and the command; an id that is present but blank gives a short sentence naming what kind of id
// it is. No reply is registered, as these calls should end before a request is made.
TEST_F(Boards, ArgumentsAreReadBeforeAnythingIsSent) {
  // These texts are compared while still in JSON form, so a quote inside them is escaped, unlike
  // in the faults decoded by `failure`. A key missing from the payload reads `missing required
  // key`, one missing inside a column reads `missing field`. A column whose `label` is `A` and
  // then 5 is refused for the 5, not for the repetition. Blank includes spaces and tabs, and a
  // blank `target` is called a page id, because it may name a board or a definition.
  const Refusal cases[] = {
      {"create_board", R"({"name":"n","columns":[]})",
       "invalid args `purpose` for command `create_board`: command create_board missing required key purpose"},
      {"create_board", R"({"name":"n","purpose":"p","columns":[{"label":"Stage"}]})",
       "invalid args `columns` for command `create_board`: missing field `kind`"},
      {"create_board", R"({"name":"n","purpose":"p","columns":[{"label":"A","kind":"text","label":5}]})",
       "invalid args `columns` for command `create_board`: invalid type: integer `5`, expected a string"},
      {"create_board", R"({"name":"n","purpose":"p","columns":["Stage"]})",
       "invalid args `columns` for command `create_board`: invalid type: string \\\"Stage\\\", expected struct "
       "NewBoardColumn"},
      {"delete_board", R"({"id":42})",
       "invalid args `id` for command `delete_board`: invalid type: integer `42`, expected a string"},
      {"copy_board", R"({"from":"b","name":"n","rows":"false"})",
       "invalid args `rows` for command `copy_board`: invalid type: string \\\"false\\\", expected a boolean"},
      {"copy_board", R"({"from":"b","name":"n"})",
       "invalid args `rows` for command `copy_board`: command copy_board missing required key rows"},
      {"add_board_action", R"({"target":"deals","label":"l","icon":"i","kind":"k","config":[]})",
       "invalid args `config` for command `add_board_action`: invalid type: sequence, expected a map"},
      {"add_board_action", R"({"target":"deals","label":"l","icon":"i","kind":"k","config":null})",
       "invalid args `config` for command `add_board_action`: invalid type: null, expected a map"},
      {"add_board_action", R"({"target":"deals","icon":"i","kind":"k"})",
       "invalid args `label` for command `add_board_action`: command add_board_action missing required key label"},
      {"reorder_board_column_options", R"({"boardId":"b","columnId":"c","order":[3]})",
       "invalid args `order` for command `reorder_board_column_options`: invalid type: integer `3`, expected a "
       "string"},
      {"preview_formula", "{}",
       "invalid args `input` for command `preview_formula`: command preview_formula missing required key input"},
      {"set_board_record_tabs", R"({"id":"b","recordTabs":["a",1]})",
       "invalid args `recordTabs` for command `set_board_record_tabs`: invalid type: integer `1`, expected a "
       "string"},
      {"update_board", R"({"id":"b","name":5})",
       "invalid args `name` for command `update_board`: invalid type: integer `5`, expected a string"},
      // A blank id never reaches a route.
      {"delete_board", R"({"id":""})", "That board id is empty."},
      {"update_board", R"({"id":" \t"})", "That board id is empty."},
      {"add_board_column_option", R"({"boardId":"b","columnId":" ","label":"l","tone":"t"})",
       "That column id is empty."},
      {"update_board_column_option", R"({"boardId":"b","columnId":"c","optionId":""})", "That option id is empty."},
      {"update_board_formula", R"({"boardId":"","columnId":"c","expression":"x"})", "That board id is empty."},
      {"list_board_actions", R"({"target":""})", "That page id is empty."},
      {"reorder_board_actions", R"({"target":"  ","order":[]})", "That page id is empty."},
      {"remove_board_action", R"({"target":"deals","actionId":" "})", "That action id is empty."},
      {"preview_board_transfer", R"({"sourceBoardId":"","targetBoardId":"T"})", "That board id is empty."},
  };
  expect_refusals(cases);
}

// Covers the three sources of a failure sentence: the platform's own message, a general text for a
// server error, and the bare status line.
TEST_F(Boards, FailuresOfTheRequestAreItsSentences) {
  // With an error object in the body, its `message` is used as it stands and its `reference_code`
  // is appended in brackets.
  fake.on("POST", "/v1/boards/copy").reply(422, R"({"error":{"message":"No such board.","reference_code":"R7"}})");
  EXPECT_EQ(failure("copy_board", R"({"from":"x","name":"n","rows":true})"), "No such board. (reference R7)");
  // Without a body, a 500 gets the general sentence with its status, and the reference is taken
  // from the `X-Request-Id` header instead.
  fake.on("PUT", "/v1/boards/b/columns/c/formula").reply(500).header("X-Request-Id", "q1");
  EXPECT_EQ(failure("update_board_formula", R"({"boardId":"b","columnId":"c","expression":"x"})"),
            "Vantrel couldn't finish that — try again in a moment (HTTP 500). (reference q1)");
  // With neither a body nor a request id, the sentence is the status and its standard phrase, and
  // the reference part is left out instead of being shown empty.
  fake.on("GET", "/v1/workspace/members").reply(404);
  EXPECT_EQ(failure("list_workspace_members"), "HTTP 404 Not Found");
}

}  // namespace
}  // namespace vantrel::features::boards::testing
