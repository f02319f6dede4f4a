/*
 * Checks how text and JSON values become 64-bit integers: record ids as they stand, amounts in
 * major units turned into cents. Bad inputs are compared by their exact sentence, which carries
 * the words the caller passed in, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "core/json/write.hpp"
#include "core/money.hpp"

namespace vantrel {
namespace {

TEST(ParseRecordId, ReadsTrimmedSignedDecimals) {
  EXPECT_EQ(parse_record_id(" 42 ", "payment").value(), 42);
  EXPECT_EQ(parse_record_id("+42", "payment").value(), 42);
  EXPECT_EQ(parse_record_id("-3", "payment").value(), -3);
  EXPECT_EQ(parse_record_id("0", "payment").value(), 0);
  EXPECT_EQ(parse_record_id("-9223372036854775808", "payment").value(), INT64_MIN);
  EXPECT_EQ(parse_record_id("9223372036854775807", "payment").value(), INT64_MAX);
  // 9223372036854775808 is one past INT64_MAX and must be refused, not wrapped.
  for (const char* bad : {"4.2", "", "+", "-", "9223372036854775808", "12a", "1 2", "--1"}) {
    EXPECT_EQ(parse_record_id(bad, "split").error().message,
              "That split id is not one this workspace could have issued.")
        << bad;
  }
}

TEST(ParseAmountMinor, ReadsMajorUnitsWithoutRounding) {
  struct Case {
    Json value;
    int64_t cents;
  };
  // The largest amount is 92233720368547758 * 100 + 7 = 9223372036854775807 cents, exactly
  // INT64_MAX. It is given as a string because a double cannot hold that many digits.
  const Case good[] = {
      {Json(" 1250.50 "), 125050}, {Json("7"), 700}, {Json("-0.5"), -50}, {Json("+.05"), 5}, {Json("12."), 1200},
      {Json(7.25), 725},          {Json(1000), 100000}, {Json("0"), 0},
      {Json("92233720368547758.07"), INT64_MAX}, {Json("-92233720368547758.07"), -INT64_MAX},
  };
  for (const auto& c : good) EXPECT_EQ(parse_amount_minor(&c.value, "The amount").value(), c.cents) << json::write(c.value);

  struct Bad {
    Json value;
    const char* sentence;
  };
  // The choice of sentence is part of the check: 1.abc has three characters after the point and
  // counts as too precise, not as malformed. 1e16 is refused although 1e18 cents would fit
  // int64_t; 92233720368547759 is well formed, but its 9223372036854775900 cents would not fit.
  const Bad bad[] = {
      {Json(nullptr), "The amount needs an amount."},
      {Json(""), "The amount needs an amount."},
      {Json("-"), "The amount needs an amount."},
      {Json("."), "The amount needs an amount."},
      {Json(true), "The amount needs an amount."},
      {Json("12.345"), "The amount is more precise than a cent."},
      {Json("1.abc"), "The amount is more precise than a cent."},
      {Json("1,000"), "The amount is not an amount this ledger can record."},
      {Json("1e5"), "The amount is not an amount this ledger can record."},
      {Json(1e16), "The amount is not an amount this ledger can record."},
      {Json("12345678901234567890"), "The amount is not an amount this ledger can record."},
      {Json("92233720368547759"), "The amount is larger than this ledger records."},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(parse_amount_minor(&c.value, "The amount").error().message, c.sentence) << json::write(c.value);
  }
  // An absent value, passed as a null pointer, gets the same sentence as a JSON null.
  EXPECT_EQ(parse_amount_minor(nullptr, "The amount").error().message, "The amount needs an amount.");
}

}  // namespace
}  // namespace vantrel
