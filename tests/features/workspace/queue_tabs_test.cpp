/*
 * Pins the two directions that queue tab settings travel. Saving runs the tabs through a strict
 * check that drops unusable parts or refuses the whole set; reading lays whatever is stored over a
 * fixed list of built-in tabs and tolerates nearly anything. The first tests call those functions
 * directly, and the command tests then show them joined: a save sends the checked form, reads it
 * back, and answers with the merged list. The switches for people tabs are read in the same
 * forgiving way.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/json/write.hpp"
#include "features/workspace/queue_tabs.hpp"
#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

// Keeps two cases apart: nullptr means that nothing is stored, while the text "null" gives a
// stored Json null.
std::optional<Json> value_of(const char* text) {
  if (!text) return std::nullopt;
  return json::parse(text).value();
}

// Builds the full expected list with only the funding tab replaceable. That tab keeps its fifth
// place whatever its sort_order is, since reading does not reorder the list: a value of -5 still
// appears between 40 and 60.
std::string defaults_but(const std::string& funding) {
  return R"({"views":[{"group_ids":[],"key":"queue-intake","label":"Intake","sort_order":10},)"
         R"({"group_ids":[],"key":"queue-underwriting","label":"Underwriting","sort_order":20},)"
         R"({"group_ids":[],"key":"queue-stips","label":"Docs needed","sort_order":30},)"
         R"({"group_ids":[],"key":"queue-decision","label":"Decision","sort_order":40},)" +
         funding +
         R"(,{"group_ids":[],"key":"queue-servicing","label":"Servicing","sort_order":60},)"
         R"({"group_ids":[],"key":"queue-outcome","label":"Outcome","sort_order":70}]})";
}
const std::string kFundingDefault = R"({"group_ids":[],"key":"queue-funding","label":"Funding","sort_order":50})";

TEST(QueueTabs, NormalizeChecksAndShapesWhatIsStored) {
  struct Case {
    const char* views;
    const char* stored;  // nullptr: refused
    const char* error;
  };
  // In the first row only the two integer 3s survive from the group ids: zero, negatives, strings
  // and numbers written as 4.5, 3.0 or 1e2 are dropped, while repeats stay. The key is trimmed, a
  // blank label becomes empty, and the stray 7 is skipped. A sort_order that is not an integer is
  // left out altogether, and the same key may appear twice. One unknown key refuses the whole set,
  // whereas a blank key is merely skipped, which can leave no tabs at all.
  const Case cases[] = {
      {R"([{"key":" queue-funding ","label":" ","group_ids":[3,0,-2,4.5,"7",3,3.0,1e2],"sort_order":-5},7])",
       R"({"views":[{"group_ids":[3,3],"key":"queue-funding","label":"","sort_order":-5}]})", nullptr},
      {R"([{"key":"queue-intake","sort_order":25.5,"group_ids":{"a":1}},{"key":"queue-intake","sort_order":"25"}])",
       R"({"views":[{"group_ids":[],"key":"queue-intake","label":""},{"group_ids":[],"key":"queue-intake","label":""}]})",
       nullptr},
      {R"([{"key":"queue-intake","group_ids":[9223372036854775807,9223372036854775808,[1],null]}])",
       R"({"views":[{"group_ids":[9223372036854775807],"key":"queue-intake","label":""}]})", nullptr},
      {R"([{"key":"queue-intake"},{"key":"Queue-x"}])", nullptr, "There is no queue tab called Queue-x."},
      {R"({"views":[]})", nullptr, "The queue tabs did not survive the trip to the shell."},
      {R"(null)", nullptr, "The queue tabs did not survive the trip to the shell."},
      {R"([1,{"key":" "}])", nullptr, "A workspace needs at least one queue tab."},
      {R"([])", nullptr, "A workspace needs at least one queue tab."},
  };
  for (const auto& c : cases) {
    auto result = normalize_queue_tabs(*value_of(c.views));
    // A row without a stored form expects a refusal, and then its error text is compared instead.
    if (c.stored) {
      ASSERT_TRUE(result.has_value()) << c.views << ": " << result.error().message;
      EXPECT_EQ(json::write(*result), c.stored) << c.views;
    } else {
      ASSERT_FALSE(result.has_value()) << c.views;
      EXPECT_EQ(result.error().message, c.error) << c.views;
    }
  }
}

TEST(QueueTabs, ReadingLaysWhatIsStoredOverTheDefaults) {
  struct Case {
    const char* stored;
    std::string funding;
  };
  // A blank label or a sort_order of 3.0 gives way to the built-in "Funding" and 50. Labels are
  // trimmed, but group_ids are handed over as stored, even as the string "x" or a mixed list,
  // because the filtering happens only on saving. A tab with an unknown key such as "other" does
  // not reach the result.
  const Case cases[] = {
      {nullptr, kFundingDefault},
      {"null", kFundingDefault},
      {R"({"views":{}})", kFundingDefault},
      {R"({"views":[{"key":"queue-funding","label":" ","sort_order":3.0}]})", kFundingDefault},
      // The later tab of a key wins whole; what it lacks comes from the built-in tab, not the earlier one.
      {R"({"views":[{"key":"queue-funding","label":"Early","sort_order":1},{"key":" queue-funding ","group_ids":"x"}]})",
       R"({"group_ids":"x","key":"queue-funding","label":"Funding","sort_order":50})"},
      {R"({"views":[{"key":"queue-funding","label":" Money ","sort_order":-5,"group_ids":[1,"a"]},{"key":"other"}]})",
       R"({"group_ids":[1,"a"],"key":"queue-funding","label":"Money","sort_order":-5})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(read_facility_views(value_of(c.stored))), defaults_but(c.funding))
        << (c.stored ? c.stored : "absent");
  }
}

TEST(QueueTabs, PeopleTabsAreOffOnlyWhenStoredFalse) {
  struct Case {
    const char* stored;
    const char* reply;
  };
  // Null, 0 and the string "false" all leave a tab on; just the JSON value false turns it off. If
  // people_tabs or the stored value as a whole is not an object, every tab stays on.
  const Case cases[] = {
      {nullptr, R"({"people_tabs":{"agents":true,"lenders":true,"merchants":true}})"},
      {R"({"people_tabs":{"merchants":false,"agents":null,"lenders":0}})",
       R"({"people_tabs":{"agents":true,"lenders":true,"merchants":false}})"},
      {R"({"people_tabs":{"agents":false,"lenders":"false"}})",
       R"({"people_tabs":{"agents":false,"lenders":true,"merchants":true}})"},
      {R"({"people_tabs":[false]})", R"({"people_tabs":{"agents":true,"lenders":true,"merchants":true}})"},
      {R"([])", R"({"people_tabs":{"agents":true,"lenders":true,"merchants":true}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(read_people_tabs(value_of(c.stored))), c.reply) << (c.stored ? c.stored : "absent");
  }
}

class QueueTabCommands : public WorkspaceTest {};

TEST_F(QueueTabCommands, ASaveStoresTheCheckedTabsAndReadsThemBack) {
  const std::string stored = R"({"views":[{"group_ids":[3,3],"key":"queue-funding","label":"","sort_order":-5}]})";
  // The reply to the PUT carries a null value on purpose: the expected answer can only come from
  // the GET that follows it.
  fake.on("PUT", "/v1/workspace/preferences/setting:facility-views").reply(200, R"({"data":{"value":null}})");
  fake.on("GET", "/v1/workspace/preferences/setting:facility-views")
      .reply(200, R"({"data":{"value":)" + stored + "}}");
  const Answer answer = call(
      "save_facility_view_preferences",
      R"({"views":[{"key":" queue-funding ","label":" ","group_ids":[3,0,-2,4.5,"7",3,3.0,1e2],"sort_order":-5},7]})");
  // The save stored an empty label, and the read fills in "Funding" for it, so the answer differs
  // from the body that was sent.
  EXPECT_EQ(answer.json, defaults_but(R"({"group_ids":[3,3],"key":"queue-funding","label":"Funding","sort_order":-5})"));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, R"({"value":)" + stored + "}");
  EXPECT_EQ(sent[1].method, "GET");

  // With the records emptied here, the last check of this test covers all three refusals: none of
  // them may reach the server.
  fake.clear_requests();
  EXPECT_EQ(error_of(call("save_facility_view_preferences", R"({"views":[{"key":"queue-intake"},{"key":"Queue-x"}]})")),
            "There is no queue tab called Queue-x.");
  EXPECT_EQ(error_of(call("save_facility_view_preferences", R"({"views":{"views":[]}})")),
            "The queue tabs did not survive the trip to the shell.");
  EXPECT_EQ(error_of(call("save_facility_view_preferences", R"({"views":[1,{"key":" "}]})")),
            "A workspace needs at least one queue tab.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(QueueTabCommands, ReadsFillInTheDefaults) {
  // No reply is scripted for this setting, and the command still answers with the built-in tabs.
  EXPECT_EQ(call("facility_view_preferences").json, defaults_but(kFundingDefault));
  fake.on("GET", "/v1/workspace/preferences/setting:team")
      .reply(200, R"({"data":{"value":{"people_tabs":{"merchants":false,"agents":null,"lenders":0}}}})");
  EXPECT_EQ(call("navigation_settings").json, R"({"people_tabs":{"agents":true,"lenders":true,"merchants":false}})");
  // Defaults stand in for missing values, not for a failing server: a 500 makes the command fail.
  fake.on("GET", "/v1/workspace/preferences/setting:team").reply(500);
  EXPECT_FALSE(call("navigation_settings").ok);
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
