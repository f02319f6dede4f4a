/*
 * Pins the JSON form of board definitions and their parts: statuses, columns and views. A row
 * reads a text and compares the record written back, or the error, with an exact string, so filled
 * defaults and omitted keys are both visible. Further tests cover where the text and value readers
 * differ on repeated keys, and how columns_by_source settles columns that share a source.
 */
#include "records/definitions.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::via_both;
using testing::via_value;

// Holds the nine keys a column cannot do without in these tests and nothing optional. The closing
// brace must stay the last character, because a test below cuts it off to append more keys.
constexpr const char* kColumn =
    R"({"id":"c1","label":"Name","kind":"text","source":"crm:lead.business","position":0,"defaultEnabled":true,)"
    R"("priority":1,"minWidth":120,"alignEnd":false})";

TEST(DefinitionStatus, ArrayFormAndDefaults) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Seven positions are required; isActive then defaults to true and groupId to none. An absent or
  // null groupId is left out of the output instead of being written as null.
  const Case cases[] = {
      {R"(["s","new","New","blue","Open",false])",
       "invalid length 6, expected struct DefinitionStatus with 9 elements"},
      {R"(["s","new","New","blue","Open",false,0])",
       R"({"id":"s","value":"new","label":"New","tone":"blue","groupLabel":"Open","isTerminal":false,"position":0,"isActive":true})"},
      {R"(["s","new","New","blue","Open",false,0,false,null])",
       R"({"id":"s","value":"new","label":"New","tone":"blue","groupLabel":"Open","isTerminal":false,"position":0,"isActive":false})"},
      {R"({"id":"s","value":"v","label":"l","tone":"t","groupLabel":"g","isTerminal":true,"position":3,"groupId":"g1"})",
       R"({"id":"s","value":"v","label":"l","tone":"t","groupLabel":"g","isTerminal":true,"position":3,"isActive":true,"groupId":"g1"})"},
      {R"({"id":"s","value":"v","label":"l","tone":"t","groupLabel":"g","isTerminal":true,"position":3,"groupId":null})",
       R"({"id":"s","value":"v","label":"l","tone":"t","groupLabel":"g","isTerminal":true,"position":3,"isActive":true})"},
      {R"({"id":"s","value":"v","label":"l","tone":"t","groupLabel":"g","position":3})",
       "missing field `isTerminal`"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_both<DefinitionStatus>(c.text), c.expected) << c.text;
}

TEST(DefinitionColumn, DefaultsOmissionsAndRefusals) {
  const std::string base = std::string(kColumn).substr(0, std::string(kColumn).size() - 1);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Nine of the thirteen array positions are required, so eight elements fail and nine pass with
  // the last four defaulted. Null options count as absent and are not written, an empty options
  // list is written, and a null config or calculation is refused. For i32, 2147483648 is one too
  // many and -2147483648 just fits; the row with priority 1.5 gets past that same position before
  // failing.
  const Case cases[] = {
      {kColumn, base + R"(,"calculation":"","config":{},"starred":false})"},
      {base + R"(,"options":[],"config":{"z":1,"a":null}})",
       base + R"(,"calculation":"","config":{"a":null,"z":1},"starred":false,"options":[]})"},
      {base + R"(,"options":null})", base + R"(,"calculation":"","config":{},"starred":false})"},
      {base + R"(,"config":null})", "invalid type: null, expected a map"},
      {base + R"(,"calculation":null})", "invalid type: null, expected a string"},
      {R"({"id":"c","label":"l","kind":"k","source":"s","position":2147483648,"defaultEnabled":true,"priority":1,"minWidth":1,"alignEnd":true})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"c","label":"l","kind":"k","source":"s","position":-2147483648,"defaultEnabled":true,"priority":1.5,"minWidth":1,"alignEnd":true})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"(["c","l","k","s",0,true,1,1])",
       "invalid length 8, expected struct DefinitionColumn with 13 elements"},
      {R"(["c","l","k","s",-2147483648,true,1,1,false])",
       R"({"id":"c","label":"l","kind":"k","source":"s","position":-2147483648,"defaultEnabled":true,"priority":1,"minWidth":1,"alignEnd":false,"calculation":"","config":{},"starred":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_both<DefinitionColumn>(c.text), c.expected) << c.text;
}

TEST(DefinitionView, NullFilterCrmUserIdAndColumnIds) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // filter must be present but may be null, so leaving it out is an error. crmUserId may be left
  // out of an object and is then written as null; in an array its place must still be filled, here
  // with 7. Only the final position, columnIds, is dropped in the last row.
  const Case cases[] = {
      {R"({"id":"v","scope":"user","key":"k","label":"L","position":1,"filter":null,"sort":{"dir":"asc","by":"x"}})",
       R"({"id":"v","scope":"user","crmUserId":null,"key":"k","label":"L","position":1,"filter":null,"sort":{"by":"x","dir":"asc"},"columnIds":[]})"},
      {R"({"id":"v","scope":"user","key":"k","label":"L","position":1,"sort":null})",
       "missing field `filter`"},
      {R"(["v","user"])", "invalid length 2, expected struct DefinitionView with 9 elements"},
      {R"(["v","user",7,"k","L",1,null,null])",
       R"({"id":"v","scope":"user","crmUserId":7,"key":"k","label":"L","position":1,"filter":null,"sort":null,"columnIds":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_both<DefinitionView>(c.text), c.expected) << c.text;
}

TEST(BoardDefinition, DefaultsThatAreNotZero) {
  const char* text =
      R"({"id":"d","key":"leads","name":"Leads","icon":"i","object":"lead","pack":"p","templateKey":"t",)"
      R"("tagsEnabled":false,"position":1,"columns":[],"statuses":[],"views":[]})";
  // The input omits recordsEnabled, view, purpose and access. They come back as true, table, an
  // empty text and write, so changing a default changes what older inputs mean.
  EXPECT_EQ(
      via_both<BoardDefinition>(text),
      R"({"id":"d","key":"leads","name":"Leads","icon":"i","object":"lead","pack":"p","templateKey":"t",)"
      R"("tagsEnabled":false,"recordsEnabled":true,"view":"table","purpose":"","access":"write","position":1,)"
      R"("columns":[],"statuses":[],"views":[]})");

  struct Case {
    std::string text;
    const char* error;
  };
  // Deliberately left without its closing brace; each row that uses it appends its own keys and
  // closes the object.
  const std::string head =
      R"({"id":"d","key":"leads","name":"Leads","icon":"i","object":"lead","pack":"p","templateKey":"t","tagsEnabled":false,"position":1)";
  // A default covers an absent key only, so a null recordsEnabled is refused. An error inside a
  // column names just the field, label, not the column.
  const Case cases[] = {
      {head + R"(,"statuses":[],"views":[]})", "missing field `columns`"},
      {head + R"(,"recordsEnabled":null,"columns":[],"statuses":[],"views":[]})",
       "invalid type: null, expected a boolean"},
      {head + R"(,"columns":[{"id":"c"}],"statuses":[],"views":[]})", "missing field `label`"},
      {R"(["d","leads","Leads","i","o","p","t",false,true,"table","","write",1,[],[]])",
       "invalid length 15, expected struct BoardDefinition with 16 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_both<BoardDefinition>(c.text), c.error) << c.text;
}

// The text reader meets both id keys as it goes and can refuse the second. The value reader starts
// from a parsed object, where one key holds one value, so only t is left to see.
TEST(BoardDefinition, TextReaderRefusesARepeatedKeyTheValueReaderKeepsTheLast) {
  const char* text =
      R"({"id":"s","id":"t","value":"v","label":"l","tone":"t","groupLabel":"g","isTerminal":true,"position":3})";
  EXPECT_EQ(testing::via_text<DefinitionStatus>(text), "duplicate field `id`");
  EXPECT_NE(via_value<DefinitionStatus>(text).find(R"("id":"t")"), std::string::npos);
}

TEST(DefinitionColumn, ValueFormMatchesTheTextForm) {
  auto col = from_text<DefinitionColumn>(kColumn);
  ASSERT_TRUE(col);
  Json v = to_value(*col);
  // Absent options must not appear even as null, while config, equally absent from the input, is
  // written as an empty object.
  EXPECT_FALSE(v.contains("options"));
  EXPECT_TRUE(v["config"].is_object());
  EXPECT_EQ(v["source"], "crm:lead.business");
}

// The ids run from 1 to 4 and source a occurs at 1 and 3, so the map has three entries and a leads
// to 3. The result depends on the order of the columns.
TEST(ColumnsBySource, LastColumnWithASourceWins) {
  std::vector<DefinitionColumn> cols(4);
  const char* sources[] = {"a", "b", "a", ""};
  for (size_t i = 0; i < cols.size(); ++i) {
    cols[i].source = sources[i];
    cols[i].id = std::to_string(i + 1);
  }
  auto map = columns_by_source(cols);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("a"), "3");
  EXPECT_EQ(map.at("b"), "2");
  EXPECT_EQ(map.at(""), "4");
}

}  // namespace
}  // namespace vantrel::records
