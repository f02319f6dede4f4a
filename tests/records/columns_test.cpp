/*
 * Checks how column audiences, column policies and the inputs for new or changed columns are read
 * and written. A reading row yields one string, either the record written back or the error
 * message, so a single comparison covers defaults, key order and refusals. Audiences nest inside
 * policies, so the inner type's defaults show again in the outer one's text.
 */
#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "features/definitions/column_policies.hpp"
#include "record_cases.hpp"
#include "records/column_inputs.hpp"

namespace vantrel::records {
namespace {

using testing::via_both;
using testing::via_value;

// Only mode is required. A missing list becomes an empty one and is written out, but an explicit
// null is refused. An array may stop after its first element; the empty array fails at that
// position, with a message that still counts four elements.
TEST(ColumnAudience, DefaultsArrayFormAndRefusals) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"mode":"roles"})", R"({"mode":"roles","roles":[],"teamIds":[],"accountIds":[]})"},
      {R"(["everyone"])", R"({"mode":"everyone","roles":[],"teamIds":[],"accountIds":[]})"},
      {R"([])", "invalid length 0, expected struct ColumnAudience with 4 elements"},
      {R"({"roles":[]})", "missing field `mode`"},
      {R"({"mode":"roles","roles":null})", "invalid type: null, expected a sequence"},
      {R"({"mode":"roles","teamIds":[7]})", "invalid type: integer `7`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct ColumnAudience"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_both<ColumnAudience>(c.text), c.expected) << c.text;
}

// The value form is a JSON object ordered by key name, so accountIds comes first, while the text
// form above begins with mode.
TEST(ColumnAudience, ValueFormSortsItsKeys) {
  ColumnAudience a{"roles", {"admin"}, {}, {"a1"}};
  EXPECT_EQ(json::write(to_value(a)),
            R"({"accountIds":["a1"],"mode":"roles","roles":["admin"],"teamIds":[]})");
  Json body = Json::object();
  body["visibleTo"] = to_value(a);
  body["editableBy"] = to_value(a);
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test. visibleTo was inserted first, yet editableBy must lead.
  EXPECT_EQ(json::write(body).rfind(R"({"editableBy":)", 0), 0u);
}

TEST(ColumnPolicy, ReadingRules) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An audience inside a policy may itself be an array, so ["none"] expands to a full object.
  // updatedAt may be absent but not null.
  const Case cases[] = {
      {R"({"columnId":"c","visibleTo":{"mode":"all"},"editableBy":["none"]})",
       R"({"columnId":"c","visibleTo":{"mode":"all","roles":[],"teamIds":[],"accountIds":[]},)"
       R"("editableBy":{"mode":"none","roles":[],"teamIds":[],"accountIds":[]},"updatedBy":"","updatedAt":""})"},
      {R"({"columnId":"c","visibleTo":{"mode":"all"},"editableBy":{"mode":"x"},"updatedAt":null})",
       "invalid type: null, expected a string"},
      {R"({"columnId":"c","visibleTo":{"mode":"all"}})", "missing field `editableBy`"},
      {R"(["c",{"mode":"a"}])", "invalid length 2, expected struct ColumnPolicy with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_both<ColumnPolicy>(c.text), c.expected) << c.text;
}

TEST(ColumnPolicyLists, EmptyObjectsAndArrays) {
  EXPECT_EQ(via_both<ColumnPolicyList>("{}"), R"({"policies":[]})");
  EXPECT_EQ(via_both<ColumnPolicyList>("[]"), R"({"policies":[]})");
  EXPECT_EQ(via_both<EffectiveColumnPolicy>("{}"), R"({"hidden":[],"readOnly":[]})");
  // The outer array is positional over the fields, so its one element, ["a"], becomes hidden and
  // readOnly falls back to an empty list.
  EXPECT_EQ(via_both<EffectiveColumnPolicy>(R"([["a"]])"), R"({"hidden":["a"],"readOnly":[]})");
  EXPECT_EQ(to_text(std::vector<ColumnPolicy>{}), "[]");
}

// The inputs are read from command arguments only, so the value reader is what matters.
TEST(ColumnInputs, ReadFromArguments) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* expected;
  };
  // Unknown keys are skipped but surplus positions are not: NewBoardColumn drops source from an
  // object and refuses a third array element. ColumnPatch needs its six positions even when they
  // are null, though an object may omit the keys. A repeated label keeps the last, M. 2147483648
  // is one above the largest i32, hence a value error, while "120" is a type error.
  const Case cases[] = {
      {R"({})", via_value<ColumnPatch>,
       R"({"label":null,"defaultEnabled":null,"minWidth":null,"alignEnd":null,"config":null,"starred":null})"},
      {R"({"config":null,"kind":"text","label":"L","label":"M"})", via_value<ColumnPatch>,
       R"({"label":"M","defaultEnabled":null,"minWidth":null,"alignEnd":null,"config":null,"starred":null})"},
      {R"({"minWidth":"120"})", via_value<ColumnPatch>, "invalid type: string \"120\", expected i32"},
      {R"({"minWidth":2147483648})", via_value<ColumnPatch>,
       "invalid value: integer `2147483648`, expected i32"},
      {R"([null,null,null,null,{"a":1}])", via_value<ColumnPatch>,
       "invalid length 5, expected struct ColumnPatch with 6 elements"},
      {R"({"label":"L"})", via_value<NewColumn>, "missing field `kind`"},
      {R"({"label":"L","kind":"text"})", via_value<NewColumn>,
       R"({"label":"L","kind":"text","source":null,"priority":null,"minWidth":null,"alignEnd":null,"config":null})"},
      {R"(["L","text"])", via_value<NewColumn>,
       "invalid length 2, expected struct NewColumn with 7 elements"},
      {R"(["L","text",null,null,null,null,null])", via_value<NewColumn>,
       R"({"label":"L","kind":"text","source":null,"priority":null,"minWidth":null,"alignEnd":null,"config":null})"},
      {R"({"label":"L","kind":"text","source":"x"})", via_value<NewBoardColumn>,
       R"({"label":"L","kind":"text"})"},
      {R"(["L","text"])", via_value<NewBoardColumn>, R"({"label":"L","kind":"text"})"},
      {R"(["L","text","x"])", via_value<NewBoardColumn>,
       "invalid length 3, expected fewer elements in array"},
      {R"(["L"])", via_value<NewBoardColumn>,
       "invalid length 1, expected struct NewBoardColumn with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vantrel::records
