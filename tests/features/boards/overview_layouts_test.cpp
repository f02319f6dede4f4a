/*
 * Checks reading, saving and resetting a column layout that exists at two levels, the user's own
 * and the workspace's, called `tenant` in payloads and answers. The user level can live in two
 * places: a table preference, which is asked first and is where saves go, and an older preference
 * that is read just when the first gives a 404. The table preference stores an order and a list of
 * hidden columns, so it is converted to and from the order and visibility map that callers use.
 * `sent_lines` gives the recorded requests as text, so the tests compare the order of requests as
 * well as their content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards_fixture.hpp"

namespace vantrel::features::boards::testing {
namespace {

class OverviewLayouts : public BoardsTest {
 protected:
  // The last part of each path is the view, and `overview` is the one used when a payload names
  // none.
  static constexpr const char* kTable = "/v1/table-preferences/table:facility:overview";
  static constexpr const char* kUser = "/v1/preferences/table:facility:overview";
  static constexpr const char* kTenant = "/v1/workspace/preferences/table:facility:overview";
};

TEST_F(OverviewLayouts, AGetReadsTheUserLevelThenTheWorkspaceLevel) {
  struct Case {
    const char* table;   // nullptr: 404
    const char* user;    // nullptr: 404, and only asked after the table preference's 404
    const char* tenant;  // nullptr: 404
    const char* answer;
  };
  // A hidden column need not be in the order: hiding `b` and `x` with order `a,b,c` gives a and c
  // true, b and x false. An empty `data` object is a stored but empty layout, so the older
  // preference is not asked. In a preference, `{}` also reads as an empty layout, while null, text
  // or a number reads as no layout.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, R"({"user":null,"tenant":null})"},
      {R"({"data":{"columnOrder":["a","b","c"],"hiddenColumns":["b","x"]}})", nullptr,
       R"({"data":{"value":{"order":["z"],"visibility":{"z":false}}}})",
       R"({"user":{"order":["a","b","c"],"visibility":{"a":true,"b":false,"c":true,"x":false}},)"
       R"("tenant":{"order":["z"],"visibility":{"z":false}}})"},
      {R"({"data":{}})", nullptr, R"({"data":{"value":null}})", R"({"user":{"order":[],"visibility":{}},"tenant":null})"},
      {nullptr, R"({"data":{"value":{"order":["q"]}}})", R"({"data":{"value":{}}})",
       R"({"user":{"order":["q"],"visibility":{}},"tenant":{"order":[],"visibility":{}}})"},
      {nullptr, R"({"data":{"value":"text"}})", R"({"data":{"value":7}})", R"({"user":null,"tenant":null})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("GET", kTable).reply(c.table ? 200 : 404, c.table ? c.table : "");
    fake.on("GET", kUser).reply(c.user ? 200 : 404, c.user ? c.user : "");
    fake.on("GET", kTenant).reply(c.tenant ? 200 : 404, c.tenant ? c.tenant : "");
    EXPECT_EQ(call("get_overview_layout", R"({"view":null})").json, c.answer) << c.answer;
    std::vector<std::string> expected{std::string("GET ") + kTable};
    // The fallback request is expected just after a 404 from the table preference, and it must
    // come before the workspace request.
    if (!c.table) expected.push_back(std::string("GET ") + kUser);
    expected.push_back(std::string("GET ") + kTenant);
    EXPECT_EQ(sent_lines(), expected) << c.answer;
  }

  // The view picks the key in all three places.
  fake.clear_requests();
  // The answer is ignored here. The first path alone shows that the view replaced the last part of
  // the key.
  call("get_overview_layout", R"({"view":"rail"})");
  EXPECT_EQ(fake.requests().front().path, "/v1/table-preferences/table:facility:rail");
}

TEST_F(OverviewLayouts, AGetNeverAnswersOneLevelAlone) {
  // Just a 404 means that nothing is stored. Any other error ends the command at once, so the
  // workspace level is not asked and one request is recorded.
  fake.on("GET", kTable).reply(500);
  EXPECT_TRUE(failure("get_overview_layout").starts_with("Vantrel couldn't finish that"));
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  fake.on("GET", kTable).reply(200, R"({"data":{"columnOrder":["a"]}})");
  // The user level was read successfully, yet the whole command fails. Returning it alone would
  // make a refused workspace layout look like one that does not exist.
  fake.on("GET", kTenant).reply(403);
  EXPECT_EQ(failure("get_overview_layout"), "HTTP 403 Forbidden");

  // The fallback preference is a stored row; a `data` of another shape is a faulty answer.
  fake.on("GET", kTable).reply(404);
  // Compare the earlier case where `value` was text and read as no layout: here `data` itself has
  // the wrong shape, and that is a failure.
  fake.on("GET", kUser).reply(200, R"({"data":"text"})");
  EXPECT_TRUE(failure("get_overview_layout").starts_with("unexpected response shape: "));
}

TEST_F(OverviewLayouts, ASaveStoresOneLevel) {
  const char* table_answer = R"({"data":{"tableKey":"table:facility:overview"}})";
  const char* preference_answer = R"({"data":{"value":null}})";
  struct Case {
    const char* payload;
    const char* request;
  };
  // A user save sends just the hidden names, sorted: `b`, `z` and `y` set to false become `b,y,z`,
  // and `a` set to true is not sent. A workspace save stores the order and visibility map as
  // given. Both keep duplicates in the order.
  const Case cases[] = {
      {R"({"order":["a","b","c","b"],"visibility":{"b":false,"a":true,"z":false,"y":false},"scope":"user"})",
       R"(PUT /v1/table-preferences/table:facility:overview {"columnOrder":["a","b","c","b"],"groupColumn":"",)"
       R"("hiddenColumns":["b","y","z"],"sortColumn":"","sortDirection":""})"},
      {R"({"order":["a"],"visibility":{},"scope":"user","view":"pinned"})",
       R"(PUT /v1/table-preferences/table:facility:pinned {"columnOrder":["a"],"groupColumn":"",)"
       R"("hiddenColumns":[],"sortColumn":"","sortDirection":""})"},
      {R"({"order":["a","a"],"visibility":{"q":false},"scope":"tenant"})",
       R"(PUT /v1/workspace/preferences/table:facility:overview {"value":{"order":["a","a"],"visibility":{"q":false}}})"},
  };
  fake.on("PUT", kTable).reply(200, table_answer);
  fake.on("PUT", "/v1/table-preferences/table:facility:pinned").reply(200, table_answer);
  fake.on("PUT", kTenant).reply(200, preference_answer);
  for (const auto& c : cases) {
    fake.clear_requests();
    // A save returns null whatever the server answered. The reply is still checked for its shape,
    // as the last step of this test shows.
    EXPECT_EQ(call("save_overview_layout", c.payload).json, "null") << c.payload;
    EXPECT_EQ(sent_lines(), std::vector<std::string>{c.request}) << c.payload;
  }

  // The layout may be stored already, but an answer that is not one is still a failure.
  fake.on("PUT", kTable).reply(200, "[]");
  EXPECT_TRUE(failure("save_overview_layout", R"({"order":[],"visibility":{},"scope":"user"})")
                  .starts_with("unexpected response shape: "));
}

// Resetting the user level must clear both places. If the older preference were left alone, the
// next read would get a 404 from the table preference and bring the old layout back.
TEST_F(OverviewLayouts, AResetClearsOneLevel) {
  const char* preference_answer = R"({"data":{"value":null}})";
  fake.on("PUT", kUser).reply(200, preference_answer);
  fake.on("PUT", kTenant).reply(200, preference_answer);
  struct Case {
    const char* payload;
    int delete_status;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {R"({"scope":"user"})", 200,
       {std::string("DELETE ") + kTable, std::string("PUT ") + kUser + R"( {"value":null})"}},
      // Nothing was ever stored as a table preference; the older preference may still hold a layout.
      {R"({"scope":"user","view":"overview"})", 404,
       {std::string("DELETE ") + kTable, std::string("PUT ") + kUser + R"( {"value":null})"}},
      {R"({"scope":"tenant"})", 200, {std::string("PUT ") + kTenant + R"( {"value":null})"}},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    // Registered for the workspace case too, although its expected list holds no DELETE, so an
    // unwanted one would show up in the comparison.
    fake.on("DELETE", kTable).reply(c.delete_status);
    EXPECT_EQ(call("reset_overview_layout", c.payload).json, "null") << c.payload;
    EXPECT_EQ(sent_lines(), c.requests) << c.payload;
  }

  fake.clear_requests();
  fake.on("DELETE", kTable).reply(403);
  EXPECT_EQ(failure("reset_overview_layout", R"({"scope":"user"})"), "HTTP 403 Forbidden");
  // A refused delete stops the reset before the older preference is touched. Unlike a 404, it does
  // not mean that the table preference is already gone.
  EXPECT_EQ(sent_lines(), std::vector<std::string>{std::string("DELETE ") + kTable});
}

TEST_F(OverviewLayouts, ScopeAndViewAreCheckedBeforeSending) {
  const char* view = "That layout view is not one this app defines.";
  const char* scope = "That layout scope is not one the CRM defines.";
  // The expected messages fix the order of checks: argument types first, then scope, then view. An
  // empty scope with view `x` reports the scope, and a number inside `order` is reported ahead of
  // the bad scope `x`. Names must match exactly, so `User` and `pinned ` with a trailing space are
  // refused. An empty view is refused too, while null selects the default.
  const Refusal cases[] = {
      {"get_overview_layout", R"({"view":"Overview"})", view},
      {"get_overview_layout", R"({"view":"overview "})", view},
      {"get_overview_layout", R"({"view":""})", view},
      {"save_overview_layout", R"({"order":[],"visibility":{},"scope":"","view":"x"})", scope},
      {"save_overview_layout", R"({"order":[],"visibility":{},"scope":"User"})", scope},
      {"save_overview_layout", R"({"order":[],"visibility":{},"scope":"tenant","view":"x"})", view},
      {"reset_overview_layout", R"({"scope":"workspace"})", scope},
      {"reset_overview_layout", R"({"scope":"user","view":"pinned "})", view},
      {"save_overview_layout", R"({"order":[],"visibility":{"a":1},"scope":"user"})",
       "invalid args `visibility` for command `save_overview_layout`: invalid type: integer `1`, expected a boolean"},
      {"save_overview_layout", R"({"order":["a",1],"visibility":{},"scope":"x"})",
       "invalid args `order` for command `save_overview_layout`: invalid type: integer `1`, expected a string"},
      {"reset_overview_layout", R"({"view":"rail"})",
       "invalid args `scope` for command `reset_overview_layout`: command reset_overview_layout missing required "
       "key scope"},
  };
  expect_refusals(cases);
}

}  // namespace
}  // namespace vantrel::features::boards::testing
