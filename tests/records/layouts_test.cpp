/*
 * Checks the table layout and overview layout records: JSON read and written back, stored
 * preference values decoded, and one layout shape converted into the other. Enveloped records go
 * through the text reader with the position cut from its message, so one string can hold either
 * the record or the failure. Stored preferences are parsed first and then decoded, and there a
 * value of the wrong shape gives an empty result instead of a message.
 */
#include "records/layouts.hpp"

#include <gtest/gtest.h>

#include "core/json/write.hpp"
#include "record_cases.hpp"
#include "records/envelopes.hpp"

namespace vantrel::records {
namespace {

using testing::via_text;

TEST(TableLayout, EverythingDefaultsButNullIsRefused) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An array fills the fields in their written order, so `["t",["a","b"]]` sets the key and the
  // column order and leaves four defaults. A seventh element is one more than the record has and
  // fails as trailing characters. A default covers a missing key, not a null one.
  const Case cases[] = {
      {R"({"data":{}})",
       R"({"data":{"tableKey":"","columnOrder":[],"hiddenColumns":[],"sortColumn":"","sortDirection":"","groupColumn":""}})"},
      {R"({"data":["t",["a","b"]]})",
       R"({"data":{"tableKey":"t","columnOrder":["a","b"],"hiddenColumns":[],"sortColumn":"","sortDirection":"","groupColumn":""}})"},
      {R"({"data":{"sortColumn":null}})", "invalid type: null, expected a string"},
      {R"({"data":{"columnOrder":["a",1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"data":["t",[],[],"","","",7]})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<Data<TableLayout>>(c.text), c.expected) << c.text;
}

TEST(TableLayout, BodyHoldsTheOtherFiveKeysSorted) {
  TableLayout t{"facility:list", {"a"}, {}, "a", "asc", ""};
  // The table key stays out of the body, and the keys are sorted here, unlike the field order that
  // to_text keeps.
  EXPECT_EQ(
      json::write(table_layout_body(t)),
      R"({"columnOrder":["a"],"groupColumn":"","hiddenColumns":[],"sortColumn":"a","sortDirection":"asc"})");
}

TEST(OverviewLayoutPref, StoredValuesThatDoNotReadMeanNoLayout) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"order":["a"]})", R"({"order":["a"],"visibility":{}})"},
      {R"([["a"],{"b":false,"a":true}])", R"({"order":["a"],"visibility":{"a":true,"b":false}})"},
      {R"({"visibility":{"a":"true"}})", "none"},
      {R"("a,b")", "none"},
      {R"({"order":null})", "none"},
      {R"([[],{},1])", "none"},
      {"null", "none"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so a stored text added here must be valid JSON;
    // these cases are about shape, not syntax.
    auto got = decode_optional_value(*json::parse(c.stored));
    EXPECT_EQ(got ? to_text(*got) : "none", c.expected) << c.stored;
  }
  // An absent value and an unreadable one end the same way, with no layout.
  EXPECT_FALSE(decode_optional_value(std::nullopt));
}

TEST(OverviewLayoutPref, WrittenBothWays) {
  OverviewLayoutPref p{{"b", "a"}, {{"b", false}, {"a", true}}};
  EXPECT_EQ(json::write(to_value(p)), R"({"order":["b","a"],"visibility":{"a":true,"b":false}})");
  // A missing tenant layout is written as null, so the key is still there.
  EXPECT_EQ(to_text(OverviewLayouts{p, std::nullopt}),
            R"({"user":{"order":["b","a"],"visibility":{"a":true,"b":false}},"tenant":null})");
}

TEST(OverviewLayoutPref, ConversionsWithTheTableLayout) {
  // Column x is hidden but not in the order; it still gets a false entry, so hiding it is not
  // forgotten.
  TableLayout saved{"k", {"a", "b", "c"}, {"b", "x"}, "", "", ""};
  EXPECT_EQ(to_text(table_layout_to_pref(saved)),
            R"({"order":["a","b","c"],"visibility":{"a":true,"b":false,"c":true,"x":false}})");

  struct Case {
    OverviewLayoutPref pref;
    const char* hidden;
  };
  // Hidden means an explicit false: b is true and c has no entry, so neither is listed, while y
  // and z are listed though the order lacks them. In the second case a stands twice in the order
  // but is hidden once.
  const Case cases[] = {
      {{{"c", "a", "b"}, {{"a", false}, {"z", false}, {"y", false}, {"b", true}}}, R"(["a","y","z"])"},
      {{{"a", "b", "a"}, {{"a", false}}}, R"(["a"])"},
      {{{"a"}, {}}, "[]"},
  };
  for (const auto& c : cases) {
    TableLayout t = table_layout_from_pref("facility:list", c.pref);
    EXPECT_EQ(to_text(t.hiddenColumns), c.hidden);
    EXPECT_EQ(t.columnOrder, c.pref.order);
    EXPECT_EQ(t.tableKey, "facility:list");
    // A preference holds no sorting or grouping, so the converted layout leaves those fields
    // empty.
    EXPECT_TRUE(t.sortColumn.empty() && t.sortDirection.empty() && t.groupColumn.empty());
  }
}

TEST(PreferenceRow, ValueIsRequiredButMayBeNull) {
  EXPECT_EQ(via_text<Data<PreferenceRow>>(R"({"data":{}})"), "missing field `value`");
  EXPECT_EQ(via_text<Data<PreferenceRow>>(R"({"data":{"value":null}})"), R"({"data":{"value":null}})");
  EXPECT_EQ(via_text<Data<PreferenceRow>>(R"({"data":[]})"),
            "invalid length 0, expected struct PreferenceRow with 1 element");
}

}  // namespace
}  // namespace vantrel::records
