/*
 * Checks where a saved column layout is read from and how it is converted between its two stored
 * forms. The tenant scope reads one workspace path, while the other scopes tried here read the
 * user's table preference and turn to an older-style preference path only after a 404. The
 * fixture's fake server answers the requests and records them, so the tests can also prove which
 * paths were left alone. The last test needs no server and checks argument errors and the stored
 * form.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "features/definitions/layouts.hpp"
#include "pages_fixture.hpp"

namespace vantrel::features::definitions::testing {
namespace {

// Folds the three outcomes, a failure, no layout and a layout, into one string, so that a table
// can compare them all.
std::string written(const Result<std::optional<records::OverviewLayoutPref>>& layout) {
  if (!layout) return "error: " + layout.error().message;
  if (!*layout) return "none";
  return records::to_text(**layout);
}

TEST_F(PagesTest, TheWorkspaceLayoutIsReadFromItsOwnPlaceOnly) {
  struct Case {
    int status;
    const char* answer;
    const char* layout;
  };
  // A missing preference and a value of the wrong shape both mean no layout; only the failed
  // request is an error.
  const Case cases[] = {
      {200, R"({"data":{"key":"k","value":{"order":["a"],"visibility":{"a":false}}}})",
       R"({"order":["a"],"visibility":{"a":false}})"},
      {200, R"({"data":{"key":"k","value":null}})", "none"},
      {200, R"({"data":{"key":"k","value":"wide"}})", "none"},
      {200, R"({"data":{"key":"k","value":{"order":"a"}}})", "none"},
      {404, "", "none"},
      {500, "", "error: "},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("GET", "/v1/workspace/preferences/table:facility:v").reply(c.status, c.answer);
    const std::string got = written(read_overview_layout(env.app, "tenant", "v"));
    // Compared by prefix because the 500 case fixes only the start of its message.
    EXPECT_TRUE(got.starts_with(c.layout)) << c.answer << " gave " << got;
    for (const auto& r : fake.requests()) EXPECT_EQ(r.path, "/v1/workspace/preferences/table:facility:v");
  }
}

TEST_F(PagesTest, TheUserLayoutFallsBackOnlyOnA404) {
  // Visibility is built from both lists: ordered columns are visible unless hidden, and x, hidden
  // but not in the order, is still added as false.
  fake.on("GET", "/v1/table-preferences/table:facility:v")
      .reply(200, R"({"data":{"tableKey":"t","columnOrder":["a","b","c"],"hiddenColumns":["b","x"]}})");
  EXPECT_EQ(written(read_overview_layout(env.app, "user", "v")),
            R"({"order":["a","b","c"],"visibility":{"a":true,"b":false,"c":true,"x":false}})");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  fake.on("GET", "/v1/table-preferences/table:facility:v").reply(404);
  fake.on("GET", "/v1/preferences/table:facility:v").reply(404);
  EXPECT_EQ(written(read_overview_layout(env.app, "anything", "v")), "none");
  EXPECT_EQ(fake.requests().size(), 2u);

  // The table preference still answers 404 here, so this reply is reached through the fallback.
  fake.on("GET", "/v1/preferences/table:facility:v")
      .reply(200, R"({"data":{"value":{"order":["z"],"visibility":{}}}})");
  EXPECT_EQ(written(read_overview_layout(env.app, "user", "v")), R"({"order":["z"],"visibility":{}})");

  // A 500 does not show that the preference is absent, so the error is returned and no other path
  // is asked.
  fake.clear_requests();
  fake.on("GET", "/v1/table-preferences/table:facility:v").reply(500);
  const std::string failed = written(read_overview_layout(env.app, "user", "v"));
  EXPECT_TRUE(failed.starts_with("error: ")) << failed;
  EXPECT_EQ(fake.count("GET", "/v1/preferences/table:facility:v"), 0u);
  EXPECT_EQ(fake.count("GET", "/v1/workspace/preferences/table:facility:v"), 0u);

  // The body is 16 characters long, so column 16 in the message is its closing brace, where the
  // missing field is noticed.
  fake.on("GET", "/v1/table-preferences/table:facility:v").reply(200, R"({"tableKey":"t"})");
  EXPECT_EQ(written(read_overview_layout(env.app, "user", "v")),
            "error: unexpected response shape: missing field `data` at line 1 column 16");
}

TEST(TableLayouts, VisibilityArgumentAndTheStoredForm) {
  auto visibility = layout_visibility_arg(json::parse(R"({"visibility":{"a":true,"b":false}})").value(), "save");
  ASSERT_TRUE(visibility);
  EXPECT_EQ(*visibility, (shell::BoolMap{{"a", true}, {"b", false}}));
  struct Case {
    const char* args;
    const char* error;
  };
  // A missing key and a null are told apart, and a wrong value inside the map names the type found
  // there.
  const Case cases[] = {
      {R"({})", "invalid args `visibility` for command `save`: command save missing required key visibility"},
      {R"({"visibility":null})", "invalid args `visibility` for command `save`: invalid type: null, expected a map"},
      {R"({"visibility":[]})", "invalid args `visibility` for command `save`: invalid type: sequence, expected a map"},
      {R"({"visibility":{"a":1}})",
       "invalid args `visibility` for command `save`: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout_visibility_arg(json::parse(c.args).value(), "save").error().message, c.error) << c.args;

  // The order is copied as it stands, repeated a included. Hidden ids are those set to false,
  // listed in sorted order even when the order does not name them, as with y and z.
  records::OverviewLayoutPref pref;
  pref.order = {"c", "a", "b", "a"};
  pref.visibility = {{"a", false}, {"z", false}, {"y", false}, {"b", true}};
  const auto layout = records::table_layout_from_pref("table:facility:v", pref);
  EXPECT_EQ(layout.columnOrder, (std::vector<std::string>{"c", "a", "b", "a"}));
  EXPECT_EQ(layout.hiddenColumns, (std::vector<std::string>{"a", "y", "z"}));
  EXPECT_EQ(layout.tableKey, "table:facility:v");
}

}  // namespace
}  // namespace vantrel::features::definitions::testing
