/*
 * Checks table rows, the narrowing of a row list, the routes built from it, and the facet, group
 * filing and assignment records. Narrowing is followed from JSON to a record, then to an ordered
 * list of encoded query parameters, and finally to a full path. The exact order and encoding of
 * the parameters are compared, so a change in either shows up here. Facets are run through both
 * readers, because their envelope accepts more than one shape and the readers must agree on it.
 */
#include "records/rows.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::via_both;
using testing::via_value;

TEST(DefinitionRows, RowsAndCells) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* expected;
  };
  // The two records look alike but differ in what they demand: DefinitionRow fills in missing
  // cells with an empty map, while RowCells requires them, so `{"id":"r1"}` and `["r1"]` pass for
  // the first and fail for the second. A null is not a missing map and is refused. A null inside
  // the cells is a value and is kept.
  const Case cases[] = {
      {R"({"id":"r1"})", via_value<DefinitionRow>, R"({"id":"r1","cells":{}})"},
      {R"({"id":"r1","cells":null})", via_value<DefinitionRow>, "invalid type: null, expected a map"},
      {R"({"id":7,"cells":{}})", via_value<DefinitionRow>, "invalid type: integer `7`, expected a string"},
      {R"(["r1"])", via_value<DefinitionRow>, R"({"id":"r1","cells":{}})"},
      {R"([])", via_value<DefinitionRow>, "invalid length 0, expected struct DefinitionRow with 2 elements"},
      {R"({"id":"r1","cells":{"b":1,"a":null}})", via_value<RowCells>,
       R"({"id":"r1","cells":{"a":null,"b":1}})"},
      {R"({"id":"r1"})", via_value<RowCells>, "missing field `cells`"},
      {R"({"id":"r1","cells":{}})", via_value<RowCells>, R"({"id":"r1","cells":{}})"},
      {R"(["r1"])", via_value<RowCells>, "invalid length 1, expected struct RowCells with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(DefinitionRows, CellsGoToThePlatformWithSortedKeys) {
  auto row = from_value<RowCells>(*json::parse(R"({"id":"r1","cells":{"b":1,"a":null}})"));
  ASSERT_TRUE(row);
  // Going through a Json value sorts the keys, so cells comes before id here, whereas to_text
  // writes the id first.
  Json body = {{"rows", Json::array({to_value(*row)})}};
  EXPECT_EQ(json::write(body), R"({"rows":[{"cells":{"a":null,"b":1},"id":"r1"}]})");
}

TEST(RowNarrowing, ReadingRules) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A filter maps a column to a list of strings, so a lone string, a number in the list or a null
  // list is refused. An empty list reads and is kept; it is dropped later, when the parameters are
  // built. In array form the three places must be filled, with null for what is not used.
  const Case cases[] = {
      {R"({})", R"({"q":null,"filters":null,"group":null})"},
      {R"({"filters":{"a":"x"}})", "invalid type: string \"x\", expected a sequence"},
      {R"({"filters":{"a":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"filters":{"a":null}})", "invalid type: null, expected a sequence"},
      {R"({"filters":{"a":[]}})", R"({"q":null,"filters":{"a":[]},"group":null})"},
      {R"([null,null])", "invalid length 2, expected struct RowNarrowing with 3 elements"},
      {R"(["x",null,"g"])", R"({"q":"x","filters":null,"group":"g"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<RowNarrowing>(c.text), c.expected) << c.text;
}

TEST(RowNarrowing, QueryParametersInTheirOrder) {
  auto n = from_value<RowNarrowing>(
      *json::parse(R"({"q":"","group":"g 1","filters":{"b":["1"],"a":["x y","z"],"c":[]}})"));
  ASSERT_TRUE(n);
  // The empty q is left out, the group comes before the filters, and the filters follow their key
  // order, not the order sent. Each value gets its own parameter, so a gives two and the empty
  // list c gives none. Spaces become %20, while the brackets around the key stay as they are.
  EXPECT_EQ(narrowing_params(*n),
            (std::vector<std::string>{"group=g%201", "filter[a]=x%20y", "filter[a]=z", "filter[b]=1"}));
  EXPECT_EQ(narrowed_path(*n, "v1/definitions/leads/facets"),
            "v1/definitions/leads/facets?group=g%201&filter[a]=x%20y&filter[a]=z&filter[b]=1");
  // With nothing to narrow by, the path comes back without a question mark.
  EXPECT_EQ(narrowed_path(RowNarrowing{}, "v1/definitions/leads/facets"), "v1/definitions/leads/facets");

  RowNarrowing odd;
  // Two spaces are not an empty search, so q is sent and not trimmed away.
  odd.q = "  ";
  odd.filters =
      std::map<std::string, std::vector<std::string>>{{"a b", {"", "+/é"}}, {"ab", {"1"}}, {"a", {"0"}}};
  // Filters are ordered by the raw key: a, then `a b`, then ab. Sorting the finished strings would
  // differ, since `%` sorts before `]` and would put `filter[a%20b]` ahead of `filter[a]`. An
  // empty value still gives a parameter, values keep their given order, and é becomes its two
  // UTF-8 bytes, %C3%A9.
  EXPECT_EQ(narrowing_params(odd), (std::vector<std::string>{"q=%20%20", "filter[a]=0", "filter[a%20b]=",
                                                             "filter[a%20b]=%2B%2F%C3%A9", "filter[ab]=1"}));
}

TEST(PageRowsQuery, BuildsTheRowRoute) {
  RowNarrowing n;
  n.q = "acme co";
  n.filters = std::map<std::string, std::vector<std::string>>{{"stage", {"new", "won"}}};
  RowsWindow w{.archived = true, .limit = 50, .offset = 100, .sort = "name", .dir = "asc"};
  // The window comes first, with limit and offset leading, and the narrowing follows it.
  EXPECT_EQ(page_rows_query(PageRef{PageRef::Kind::Definition, "deals"}, w, n).value(),
            "v1/definitions/deals/"
            "rows?limit=50&offset=100&archived=true&sort=name&dir=asc&q=acme%20co&filter[stage]=new&"
            "filter[stage]=won");

  struct Case {
    RowsWindow window;
    const char* route;
  };
  // A direction means nothing without a sort column, so it is dropped when sort is missing or
  // empty. The reverse is allowed: a sort with an empty direction is sent alone. The archived flag
  // does not appear while it is false.
  const Case cases[] = {
      {{.limit = 25}, "v1/boards/b1/rows?limit=25&offset=0"},
      {{.limit = 25, .dir = "asc"}, "v1/boards/b1/rows?limit=25&offset=0"},
      {{.limit = 25, .sort = "", .dir = "asc"}, "v1/boards/b1/rows?limit=25&offset=0"},
      {{.limit = 25, .sort = "a b", .dir = ""}, "v1/boards/b1/rows?limit=25&offset=0&sort=a%20b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_rows_query(PageRef{PageRef::Kind::Board, "b1"}, c.window, {}).value(), c.route);

  // A key of blanks counts as empty and gives an error instead of a route with a blank segment.
  EXPECT_EQ(page_rows_query(PageRef{PageRef::Kind::Definition, " "}, {}, {}).error().message,
            "That definition key is empty.");
  // The slash is encoded so that the key stays one path segment. A default window still sends
  // limit and offset, both as zero.
  EXPECT_EQ(page_rows_query(PageRef{PageRef::Kind::Board, "a/b"}, {}, {}).value(),
            "v1/boards/a%2Fb/rows?limit=0&offset=0");
}

TEST(GroupFiling, NoneMeansOutOfAnyGroup) {
  EXPECT_EQ(via_value<GroupFiling>("{}"), R"({"to":null})");
  EXPECT_EQ(via_value<GroupFiling>(R"({"to":null})"), R"({"to":null})");
  EXPECT_EQ(via_value<GroupFiling>(R"(["g"])"), R"({"to":"g"})");
  // An object may leave the target out and mean no group, but the array form has to name it, even
  // if as null.
  EXPECT_EQ(via_value<GroupFiling>(R"([])"), "invalid length 0, expected struct GroupFiling with 1 element");
}

TEST(Facets, BothAnswerShapesReadTheSame) {
  // The column carries a null color that the expected text below lacks, so a facet value is
  // written back without it.
  const char* col =
      R"({"key":"tags","label":"Tags","values":[{"value":"vip","label":"VIP","count":3,"color":null}]})";
  const std::string written =
      R"({"data":{"columns":[{"key":"tags","label":"Tags","values":[{"value":"vip","label":"VIP","count":3}]}]}})";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns may come under a columns key, as a bare list, or as the array form of the envelope's
  // record, whose first element is the list. An array inside the bare list is therefore taken as
  // that last form: `[["k"]]` makes "k" a column and fails, instead of reading a column with key
  // k. Under the columns key, `["k","l"]` is a column in array form with no values, and `["k"]` is
  // too short.
  const Case cases[] = {
      {std::string(R"({"data":{"columns":[)") + col + "]}}", written},
      {std::string(R"({"data":[)") + col + "]}", written},
      {std::string(R"({"data":[[)") + col + "]]}", written},
      {R"({"data":{}})", R"({"data":{"columns":[]}})"},
      {R"({"data":[]})", R"({"data":{"columns":[]}})"},
      {R"({})", "missing field `data`"},
      {R"({"data":null})", "invalid type: null, expected struct FacetColumns"},
      {R"({"data":{"columns":null}})", "invalid type: null, expected a sequence"},
      {R"({"data":[{"key":"k","label":"l","values":[{"value":"v","label":"l","count":2.5}]}]})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"data":[{"key":"k","label":"l","values":[{"value":"v","label":"l"}]}]})", "missing field `count`"},
      {R"({"data":[["k"]]})", "invalid type: string \"k\", expected struct LeadFacetColumn"},
      {R"({"data":{"columns":[["k","l"]]}})",
       R"({"data":{"columns":[{"key":"k","label":"l","values":[]}]}})"},
      {R"({"data":{"columns":[["k"]]}})",
       "invalid length 1, expected struct LeadFacetColumn with 3 elements"},
  };
  // If the readers differ, the result holds both answers side by side and matches no expected
  // text, so the row fails and shows both.
  for (const auto& c : cases) EXPECT_EQ(via_both<FacetEnvelope>(c.text), c.expected) << c.text;
}

TEST(Facets, TextReaderFailureKeepsAPosition) {
  auto r = from_text<FacetEnvelope>(R"({"data":[{"key":1}]})");
  ASSERT_FALSE(r);
  // The match ends at the word column, so the exact column number is left open; what matters is
  // that trying more than one shape does not lose the position.
  EXPECT_EQ(r.error().message.rfind("invalid type: integer `1`, expected a string at line 1 column ", 0), 0u);
}

TEST(Assignment, SnakeCaseKeysAndStrictId) {
  EXPECT_EQ(
      via_value<Assignment>("{}"),
      R"({"role":null,"assignee_type":null,"assignee_id":null,"assignee_name":null,"assignee_email":null})");
  EXPECT_EQ(via_value<Assignment>(R"({"assignee_id":"7"})"), "invalid type: string \"7\", expected i64");
  // The camel-case assigneeId is an unknown key and is ignored, so the id stays null and no error
  // is given.
  EXPECT_EQ(
      via_value<Assignment>(R"({"assignee_id":null,"assigneeId":7})"),
      R"({"role":null,"assignee_type":null,"assignee_id":null,"assignee_name":null,"assignee_email":null})");
  EXPECT_EQ(via_value<Assignment>(R"([null,null,null,null])"),
            "invalid length 4, expected struct Assignment with 5 elements");
}

}  // namespace
}  // namespace vantrel::records
