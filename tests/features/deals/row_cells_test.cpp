/*
 * Checks how the text of a table cell is read as a number, a flag, a list or a link. The
 * table-driven tests pass each text through the reader and print it when a case fails. For the
 * number readers, an empty optional covers a missing cell and an unreadable one alike. The last
 * test starts a step earlier, building RowValues from columns and a row before reading them back.
 */
#include "features/deals/row_cells.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vantrel::features::deals {
namespace {

// Row values holding one cell; the texts live as long as the test's strings.
RowValues one(std::string_view key, const std::string& text) { return RowValues{{key, text}}; }

TEST(CellNumber, StripsCommasAndDollarsAndTreatsZeroAsAbsent) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Zero counts as no value, while negative amounts are kept. 1e999 overflows a double, so it is
  // refused along with inf and NaN.
  const Case cases[] = {
      {"$1,250.50", 1250.5}, {"$25,000", 25000}, {"0", {}},      {"$0.00", {}},  {"abc", {}},
      {"   ", {}},           {"-500", -500},     {"1e3", 1000},  {"inf", {}},    {"NaN", {}},
      {" 42 ", 42},          {"1e999", {}},      {"$-3", -3},    {"5%", {}},
  };
  // The std::string made from c.text lives until this full expression ends, so the cell has to be
  // read within it.
  for (const auto& c : cases) EXPECT_EQ(cell_number(one("amount", c.text), "amount"), c.value) << c.text;
  EXPECT_EQ(cell_number(RowValues{}, "amount"), std::nullopt);
}

TEST(CellInteger, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // Unlike cell_number, this keeps zero and refuses a dollar sign. 1e30 is finite and is held at
  // the int64_t limit, but 1e999 is not finite and gives no value.
  const Case cases[] = {
      {"$5", {}},
      {"-2.5", -3},
      {"2.5", 3},
      {"0", 0},
      {"1,000", 1000},
      {"2.4", 2},
      {"1e30", std::numeric_limits<int64_t>::max()},
      {"-1e30", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"inf", {}},
      {"1e999", {}},
      {"x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_integer(one("n", c.text), "n"), c.value) << c.text;
}

TEST(CellRounded, IsTheNumberRounded) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // Zero is ruled out before rounding: 0 has no value, yet 0.4 is a number first and then rounds
  // to 0.
  const Case cases[] = {{"649.5", 650}, {"-0.5", -1}, {"0", {}}, {"$1,000.4", 1000}, {"0.4", 0}};
  for (const auto& c : cases) EXPECT_EQ(cell_rounded(one("n", c.text), "n"), c.value) << c.text;
}

TEST(CellTextFlagList, ReadTrimmedTexts) {
  EXPECT_EQ(cell_text(one("k", "  a b \t"), "k"), "a b");
  EXPECT_EQ(cell_text(one("k", "\u00a0 "), "k"), std::nullopt);
  struct FlagCase {
    const char* text;
    bool flag;
  };
  const FlagCase flags[] = {{" true ", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"yes", false}};
  for (const auto& c : flags) EXPECT_EQ(cell_flag(one("f", c.text), "f"), c.flag) << c.text;
  EXPECT_FALSE(cell_flag(RowValues{}, "f"));

  struct ListCase {
    const char* text;
    std::vector<std::string> items;
  };
  // Only a text that is wholly a JSON list of strings is read as one. Anything else is split at
  // commas, brackets included, and blank items are dropped in both forms.
  const ListCase lists[] = {
      {"late payments, ,NSF", {"late payments", "NSF"}},
      {R"([" a","b",""])", {"a", "b"}},
      {"[1,2]", {"[1", "2]"}},
      {R"(["a"] x)", {"[\"a\"] x"}},
      {"   ", {}},
  };
  for (const auto& c : lists) EXPECT_EQ(cell_list(one("l", c.text), "l"), c.items) << c.text;
}

TEST(ParseRefCell, ReadsALinkOrAPlainLabel) {
  struct Case {
    const char* text;
    const char* id;
    const char* label;
  };
  // A link needs an id and a string label. A number or null id becomes its JSON text; otherwise
  // the whole cell is the label and the id stays empty.
  const Case cases[] = {
      {R"({"id":17,"label":"Acme LLC"})", "17", "Acme LLC"},
      {R"({"id":"m1","label":"Acme"})", "m1", "Acme"},
      {R"({"id":null,"label":"X"})", "null", "X"},
      {R"({"label":"Acme"})", "", R"({"label":"Acme"})"},
      {R"({"id":1,"label":2})", "", R"({"id":1,"label":2})"},
      {"Acme LLC", "", "Acme LLC"},
      {"[1]", "", "[1]"},
  };
  for (const auto& c : cases) {
    const auto ref = parse_ref_cell(c.text);
    EXPECT_EQ(ref.id, c.id) << c.text;
    EXPECT_EQ(ref.label, c.label) << c.text;
  }
  // Nesting 5000 deep must still end as a plain label, not exhaust the stack.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(parse_ref_cell(deep).label, deep);
}

TEST(LinkCellText, IsCompactWithIdFirst) {
  EXPECT_EQ(link_cell_text("L9", "Acme Funding"), R"({"id":"L9","label":"Acme Funding"})");
  EXPECT_EQ(link_cell_text("a\"b", "\n"), R"({"id":"a\"b","label":"\n"})");
  const auto back = parse_ref_cell(link_cell_text("x", "y"));
  EXPECT_EQ(back.id, "x");
  EXPECT_EQ(back.label, "y");
}

TEST(RowValuesBySource, KeepsStringCellsAndTheLaterColumn) {
  // Keys are the part of the source after the last dot, so c1 and c2 both become notes and the
  // later column wins. The numeric cell of c3 is left out.
  std::vector<records::DefinitionColumn> columns(3);
  columns[0].id = "c1";
  columns[0].source = "deal.notes";
  columns[1].id = "c2";
  columns[1].source = "x.y.notes";
  columns[2].id = "c3";
  columns[2].source = "principal";
  records::DefinitionRow row;
  row.cells["c1"] = "first";
  row.cells["c2"] = "second";
  row.cells["c3"] = 1250;
  const auto values = row_values_by_source(columns, row);
  EXPECT_EQ(cell_text(values, "notes"), "second");
  EXPECT_EQ(cell_number(values, "principal"), std::nullopt);
  EXPECT_EQ(source_key("a.b.funded_amount"), "funded_amount");
  EXPECT_EQ(source_key("plain"), "plain");
}

}  // namespace
}  // namespace vantrel::features::deals
