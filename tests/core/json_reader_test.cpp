/*
 * Checks the strict JSON reader in two ways: parse turns a whole text into a value, and TextReader
 * walks a text step by step and can skip values without building them. Most cases compare one
 * string, either the value written back or the error sentence with its line and column, so both
 * wording and position are fixed here. Walking an object means begin_object, then next_key and
 * skip_value in turn until more is false, with the same first and more variables passed to each
 * next_key call.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::json {
namespace {

// The "ok: " prefix keeps a value apart from an error, so a text accepted by mistake fails the
// comparison and shows what was read.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("ok: ") + write(*r) : r.error().message;
}

TEST(JsonParse, SyntaxErrorsCarryLineAndColumn) {
  struct Case { const char* text; const char* error; };
  // Columns count from 1 within the line, and a text that ends early reports the column of its
  // last byte, hence 0 for an empty text or just after a newline. In the last case the second line
  // holds ten characters, so the newline that cuts off "tru" is column 11.
  const Case cases[] = {
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[trux]", "expected ident at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[x]", "expected value at line 1 column 2"},
      {R"(["\q"])", "invalid escape at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {R"(["\ud800x"])", "unexpected end of hex escape at line 1 column 9"},
      {R"(["\udc00"])", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"(["\ud800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(["\u12"])", "invalid escape at line 1 column 7"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
      {"NaN", "expected value at line 1 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 2 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonParse, ValuesKeepTheirKinds) {
  struct Case { const char* text; const char* written; };
  // Integers stay integers while 64 bits can hold them: 18446744073709551615 is the largest
  // unsigned value, and one more becomes a float, as does one below the smallest signed value. A
  // repeated key keeps its last value. 1e-400 underflows to 0.0, whereas 1e400 is refused above.
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"[1,-1,1.0,1e3,18446744073709551615,18446744073709551616,-9223372036854775809]",
       "[1,-1,1.0,1000.0,18446744073709551615,1.8446744073709552e19,-9.223372036854776e18]"},
      {R"(["\u00e9\ud83d\ude00\n\/"])", "[\"é😀\\n/\"]"},
      {" \t\r\n true \n", "true"},
      {"1e-400", "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), std::string("ok: ") + c.written) << c.text;
  auto v = parse("[5,-5,5.0]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  // is_number_integer() is also true for unsigned values, so the second half is what shows that -5
  // is stored as signed.
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
}

// 127 open brackets are read and the 128th is refused, which is why the error points at column
// 128.
TEST(JsonParse, NestingStopsAt128Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
}

// The 100000 levels are far beyond what parse accepts, so skip_value must neither apply that limit
// nor use a stack frame per level. Reading "y" afterwards shows that the skip stopped exactly
// behind the matching bracket.
TEST(JsonParse, SkippingADeepValueDoesNotRecurse) {
  const std::string text = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"y\":1}";
  TextReader r(text);
  ASSERT_TRUE(r.begin_object());
  bool first = true, more = false;
  std::string_view key;
  std::string scratch;
  ASSERT_TRUE(r.next_key(first, more, key, scratch));
  EXPECT_EQ(key, "x");
  ASSERT_TRUE(r.skip_value()) << r.error();
  ASSERT_TRUE(r.next_key(first, more, key, scratch));
  EXPECT_EQ(key, "y");
  EXPECT_TRUE(r.skip_value());
  // The end of the object is a successful call that sets more to false; a false return would mean
  // an error instead.
  ASSERT_TRUE(r.next_key(first, more, key, scratch));
  EXPECT_FALSE(more);
  EXPECT_TRUE(r.finish());
}

TEST(JsonParse, SkippedValuesMustStillBeWellFormed) {
  struct Case { const char* text; const char* error; };
  // Skipping must still check the grammar. After "1," at column 9, a closing ] is a trailing
  // comma, but a } does not match the open array and is reported as a missing value.
  const Case cases[] = {
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":[1,}])", "expected value at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[)", "EOF while parsing a value at line 1 column 6"},
  };
  for (const auto& c : cases) {
    TextReader r(c.text);
    bool first = true, more = false;
    std::string_view key;
    std::string scratch;
    ASSERT_TRUE(r.begin_object() && r.next_key(first, more, key, scratch));
    EXPECT_FALSE(r.skip_value());
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// found_value describes a scalar by its kind and content but a container by its kind alone. String
// content is shown escaped, and 7.0 keeps its point so it does not look like the integer 7.
TEST(JsonParse, FoundWords) {
  struct Case { const char* text; const char* found; };
  const Case cases[] = {
      {"null", "null"}, {"true", "boolean `true`"}, {"7", "integer `7`"}, {"-7", "integer `-7`"},
      {"7.0", "floating point `7.0`"}, {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[]", "sequence"}, {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(found_value(*v), c.found) << c.text;
  }
}

}  // namespace
}  // namespace vantrel::json
