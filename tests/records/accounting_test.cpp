/*
 * Checks how accounting exceptions from a JSON answer become display rows. Amounts in minor units
 * are turned into decimal text, and lenient lookups give an empty string or zero where a field is
 * missing or of the wrong type. The row builder therefore accepts any JSON element, even a bare
 * number or null, and still yields a complete row.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "core/json/write.hpp"
#include "core/money.hpp"
#include "features/accounting/exception_rows.hpp"

namespace vantrel::records {
namespace {

using json::int_field_or_zero;
using json::str_field_or_empty;

TEST(FormatMinorUnits, WholeUnitsAndTwoDecimals) {
  struct Case {
    int64_t minor;
    const char* text;
  };
  // For -5 the whole part is 0 and carries no sign, so the minus has to be written separately.
  // INT64_MIN has no positive counterpart in int64_t, so plain negation would overflow.
  const Case cases[] = {
      {12345, "123.45"},
      {-5, "-0.05"},
      {0, "0.00"},
      {100, "1.00"},
      {-100, "-1.00"},
      {7, "0.07"},
      {INT64_MAX, "92233720368547758.07"},
      {INT64_MIN, "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_minor_units(c.minor), c.text) << c.minor;
}

TEST(FieldLookups, NeverFail) {
  const Json o = *json::parse(R"({"s":"x","n":5,"neg":-2,"big":9223372036854775808,"f":1.5,"t":"5"})");
  EXPECT_EQ(str_field_or_empty(o, "s"), "x");
  EXPECT_EQ(str_field_or_empty(o, "n"), "");
  EXPECT_EQ(str_field_or_empty(o, "missing"), "");
  EXPECT_EQ(str_field_or_empty(Json(3), "s"), "");
  EXPECT_EQ(int_field_or_zero(o, "n"), 5);
  EXPECT_EQ(int_field_or_zero(o, "neg"), -2);
  // One more than INT64_MAX: the result is zero, not a wrapped or clamped number.
  EXPECT_EQ(int_field_or_zero(o, "big"), 0);
  EXPECT_EQ(int_field_or_zero(o, "f"), 0);
  EXPECT_EQ(int_field_or_zero(o, "t"), 0);
  EXPECT_EQ(int_field_or_zero(Json(), "n"), 0);
}

TEST(AccountingExceptionRow, BuiltFromAnyElement) {
  struct Case {
    const char* element;
    const char* row;
  };
  // The id joins kind, subject kind and subject number with hyphens, so -3 gives "K-Deal--3". A
  // subjectId of "42" is copied as it stands into accounting_deal_id but adds nothing to the id.
  // That key appears just for the exact kind "deal", and is null when the subjectId is missing.
  const Case cases[] = {
      {R"({"kind":"K","subjectKind":"deal","subjectId":42,"amountMinor":12345})",
       R"({"accounting_deal_id":42,"amount":"123.45","exception_type":"K","id":"K-deal-42","reference":"","severity":"","since":null})"},
      {R"({"kind":"K","subjectKind":"deal","subjectId":"42","amountMinor":-5,"since":"2026-01-01","severity":"high","reference":"r"})",
       R"({"accounting_deal_id":"42","amount":"-0.05","exception_type":"K","id":"K-deal-","reference":"r","severity":"high","since":"2026-01-01"})"},
      {R"({"kind":"K","subjectKind":"Deal","subjectId":-3,"amountMinor":1.5})",
       R"({"amount":"0.00","exception_type":"K","id":"K-Deal--3","reference":"","severity":"","since":null})"},
      {R"({"kind":"K","subjectKind":"deals","subjectId":9223372036854775808,"since":{"at":1}})",
       R"({"amount":"0.00","exception_type":"K","id":"K-deals-","reference":"","severity":"","since":{"at":1}})"},
      {R"({"subjectKind":"deal"})",
       R"({"accounting_deal_id":null,"amount":"0.00","exception_type":"","id":"-deal-","reference":"","severity":"","since":null})"},
      {R"(7)",
       R"({"amount":"0.00","exception_type":"","id":"--","reference":"","severity":"","since":null})"},
      {R"("text")",
       R"({"amount":"0.00","exception_type":"","id":"--","reference":"","severity":"","since":null})"},
      {R"(null)",
       R"({"amount":"0.00","exception_type":"","id":"--","reference":"","severity":"","since":null})"},
  };
  for (const auto& c : cases) {
    const AccountingExceptionRow row = accounting_exception_row(*json::parse(c.element));
    EXPECT_EQ(to_text(row), c.row) << c.element;
    // The direct text and the text written by way of a Json value must agree to the byte, key
    // order included.
    EXPECT_EQ(json::write(to_value(row)), c.row) << c.element;
  }
}

}  // namespace
}  // namespace vantrel::records
