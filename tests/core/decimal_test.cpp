/*
 * Checks parse_decimal against a table of inputs, where std::nullopt marks text that must be
 * refused whole. Digits may be missing on one side of the point but not on both, and spaces,
 * words, hex and dangling exponents are refused.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vantrel::text {
namespace {

TEST(ParseDecimal, ReadsOnlyAWholeDecimalNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    std::optional<double> out;
  };
  // A well-formed number outside the range of double is still a value: 1e999999 gives infinity and
  // 1e-999999 gives 0.0, while the word inf is refused.
  const Case cases[] = {
      {"712", 712.0},          {"-3", -3.0},            {"+2.5", 2.5},          {"5.", 5.0},
      {".5", 0.5},             {"1e3", 1000.0},         {"1.5E-2", 0.015},      {"-0", 0.0},
      {"1e999999", inf},       {"-1e400", -inf},        {"1e-999999", 0.0},     {"0.000e5000", 0.0},
      {std::string(400, '9'), inf},                     {"0." + std::string(400, '0') + "1", 0.0},
      {"", std::nullopt},      {"-", std::nullopt},     {".", std::nullopt},    {"..", std::nullopt},
      {"1.2.3", std::nullopt}, {"5-10", std::nullopt},  {" 1", std::nullopt},   {"1 ", std::nullopt},
      {"inf", std::nullopt},   {"nan", std::nullopt},   {"0x10", std::nullopt}, {"1,5", std::nullopt},
      {"1e", std::nullopt},    {"1e+", std::nullopt},   {"e5", std::nullopt},   {"+-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.in), c.out) << c.in;
  // -0.0 == 0.0 holds, so the table alone would not notice a lost sign.
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
}

}  // namespace
}  // namespace vantrel::text
