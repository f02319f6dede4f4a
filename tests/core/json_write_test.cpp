/*
 * Compares the JSON writer's output, byte for byte, with fixed texts for floats, escaped strings,
 * and whole values in compact and indented form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/write.hpp"

namespace vantrel::json {
namespace {

TEST(JsonWrite, FloatsInTheirShortestForm) {
  struct Case { double value; const char* text; };
  // Exponents start at 1e16 and below 1e-5. 9007199254740993 is 2^53 + 1, which no double holds,
  // so the compiler already rounds it to ...992. NaN and infinity become null because JSON has no
  // number for them.
  const Case cases[] = {
      {1.0, "1.0"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {1e15, "1000000000000000.0"}, {0.0, "0.0"}, {-2.5, "-2.5"}, {123.456, "123.456"},
      {0.1, "0.1"}, {1.7976931348623157e308, "1.7976931348623157e308"}, {12345678.9, "12345678.9"},
      {9007199254740993.0, "9007199254740992.0"}, {-1e300, "-1e300"}, {0.000123, "0.000123"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  std::string out;
  // The slash and the UTF-8 letter must pass through as they are.
  append_string(out, "a\"b\\c\n\t\x01\x1f/é\b\f\r");
  EXPECT_EQ(out, R"("a\"b\\c\n\t\u0001\u001f/é\b\f\r")");
}

TEST(JsonWrite, ObjectsComeOutInKeyOrder) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = 2;
  v["B"] = Json::array({true, nullptr, 1.5, "x"});
  // Keys sort by byte, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(write(v), R"({"B":[true,null,1.5,"x"],"a":2,"b":1})");
}

TEST(JsonWrite, IndentedForm) {
  Json v = Json::object();
  v["list"] = Json::array({1, 2});
  v["empty"] = Json::object();
  v["none"] = Json::array();
  EXPECT_EQ(write_indented(v), "{\n  \"empty\": {},\n  \"list\": [\n    1,\n    2\n  ],\n  \"none\": []\n}");
}

}  // namespace
}  // namespace vantrel::json
