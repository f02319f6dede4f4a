/*
 * Checks the conversions between the page's snake_case forms with decimal amounts and the ledger's
 * camelCase bodies with whole minor units. Going out, to_ledger_shape converts the top level
 * alone; coming back, every depth is converted. That return conversion exists twice, on parsed
 * values and on text, and the tests compare the two on chosen and generated answers, so a change
 * to one needs the same change in the other. Key renaming, dates and the removal of sensitive keys
 * are tested on their own.
 */
#include "features/servicing/ledger.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "support/literals.hpp"

namespace vantrel::features::servicing {
namespace {

using vantrel::testing::parsed;

std::string ledger(std::string_view form, KeyAliases aliases = {}) {
  auto out = to_ledger_shape(parsed(form), aliases);
  return out ? json::write(*out) : out.error().message;
}

std::string page(std::string_view answer, KeyAliases aliases = {}) {
  Json value = parsed(answer);
  page_shape_from_api(value, aliases);
  return json::write(value);
}

TEST(ToLedgerShape, ConvertsTheTopLevel) {
  // A half cent rounds away from zero, so 12.345 gives 1235 and -5.005 gives -501. 1.005 gives 100
  // since its double lies just below 1.005. 1e17 is refused because 1e19 minor units do not fit in
  // a signed 64-bit integer. A null is dropped, and neither a nested object nor a top-level array
  // is converted.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"expected_amount":12.345})", R"({"expectedAmountMinor":1235})"},
      {R"({"expected_amount":1.005})", R"({"expectedAmountMinor":100})"},
      {R"({"amount":-5.005})", R"({"amountMinor":-501})"},
      {R"({"amount":7})", R"({"amountMinor":700})"},
      {R"({"amount":"12.50"})", "amount must be an amount"},
      {R"({"amount":1e17})", "amount is not an amount this ledger can record"},
      {R"({"amount":-1e17})", "amount is not an amount this ledger can record"},
      {R"({"amount":null,"x":1})", R"({"x":1})"},
      {R"({"due_date":"2024-05-01"})", R"({"dueDate":"2024-05-01T00:00:00Z"})"},
      // Only a day that exists, and never under the free texts.
      {R"({"due_date":"2024-02-30","batch_id":"1234567890"})", R"({"batchId":"1234567890","dueDate":"2024-02-30"})"},
      {R"({"reason":"2024-05-01","code":"2024-05-01","notes":"2024-05-01","at":"2024-02-29"})",
       R"({"at":"2024-02-29T00:00:00Z","code":"2024-05-01","notes":"2024-05-01","reason":"2024-05-01"})"},
      {R"({"notes":"2024-05-01 later"})", R"({"notes":"2024-05-01 later"})"},
      {R"({"metadata":{"due_date":"2024-05-01","amount":1}})", R"({"metadata":{"amount":1,"due_date":"2024-05-01"}})"},
      {R"([1,{"amount":"x"}])", R"([1,{"amount":"x"}])"},
      {"null", "null"},
      {R"({"__a__b_c_":1,"facility_id":2,"dueDate":3})", R"({"ABC":1,"dueDate":3,"facilityId":2})"},
  };
  for (const auto& [form, expected] : cases) EXPECT_EQ(ledger(form), expected) << form;
  EXPECT_EQ(ledger(R"({"type":"fee","due_date":"2024-05-01T10:00:00Z"})", obligation_aliases),
            R"({"dueAt":"2024-05-01T10:00:00Z","obligationType":"fee"})");
  // An aliased amount travels unchanged.
  EXPECT_EQ(ledger(R"({"amount":"x"})", std::initializer_list<KeyAlias>{{"amount", "total"}}), R"({"total":"x"})");
}

TEST(PageShapeFromApi, ConvertsEveryDepth) {
  EXPECT_EQ(page(R"({"expectedAmountMinor":12345,"items":[{"paymentAmountMinor":-250}]})"),
            R"({"expected_amount":123.45,"items":[{"payment_amount":-2.5}]})");
  // A number written with a fraction is not converted: 12.0 keeps its value and its minor suffix,
  // while the integer 100 below becomes 1.0.
  EXPECT_EQ(page(R"({"amountMinor":12.0})"), R"({"amount_minor":12.0})");
  EXPECT_EQ(page(R"({"amountMinor":100})"), R"({"amount":1.0})");
  // One more than the largest signed 64-bit integer, so it too keeps its value and suffix.
  EXPECT_EQ(page(R"({"amountMinor":9223372036854775808})"), R"({"amount_minor":9223372036854775808})");
  // Both keys turn into expected_amount; the one converted from 700 is kept.
  EXPECT_EQ(page(R"({"expectedAmount":5,"expectedAmountMinor":700})"), R"({"expected_amount":7.0})");
  // "Minor" alone is an amount under the empty key.
  EXPECT_EQ(page(R"({"Minor":5})"), R"({"":0.05})");
  EXPECT_EQ(page(R"([{"flowType":"fee","x":{"flowType":1}}])", cash_flow_aliases),
            R"([{"type":"fee","x":{"type":1}}])");
  EXPECT_EQ(page(R"({"obligationType":"fee","dueAt":"2024-05-01T00:00:00Z","amountMinor":12550})", obligation_aliases),
            R"({"amount":125.5,"due_date":"2024-05-01T00:00:00Z","type":"fee"})");
  EXPECT_EQ(page(R"({"memoType":"x","recommendedTermMonths":12})", credit_memo_aliases),
            R"({"recommended_term":12,"type":"x"})");
}

// The text conversion is held to the value's, over the written text a relayed answer gives.
std::string page_text(std::string_view answer, KeyAliases aliases = {}) {
  auto document = json::Document::parse(answer);
  return document ? page_shape_text(document->write(), aliases) : document.error().message;
}

TEST(PageShapeText, WritesWhatTheValuesConversionWrites) {
  // These strain the places where text handling could drift from the parsed value: integers at and
  // past the 64-bit limits, Minor keys holding other types, keys that meet after renaming,
  // duplicate keys, escapes and non-ASCII letters. The loop below runs them without aliases and
  // with three alias tables.
  const char* const cases[] = {
      R"({"expectedAmountMinor":12345,"items":[{"paymentAmountMinor":-250}]})",
      R"({"amountMinor":12.0,"bMinor":1e2,"cMinor":-0,"dMinor":"5","eMinor":null,"fMinor":[1],"gMinor":{"hMinor":1}})",
      R"({"amountMinor":9223372036854775808,"bMinor":9223372036854775807,"cMinor":-9223372036854775808})",
      R"({"amountMinor":18446744073709551616,"bMinor":123456789012345678901234567890})",
      R"({"expectedAmount":5,"expectedAmountMinor":700,"expected_amount":9})",
      R"({"Minor":5,"":1,"_":2,"__":3,"a__b":4,"aB":5,"a_b":6,"A":7,"_a":8})",
      R"({"flowType":"fee","type":"x","x":{"flowType":1,"type":2}})",
      R"({"obligationType":"fee","dueAt":"2024-05-01T00:00:00Z","due_date":1,"amountMinor":12550})",
      R"({"a":1,"a":2,"b":{"c":1,"c":{"dMinor":3}},"b":{"c":4}})",
      R"({"ÉtatMinor":1,"éA":2,"q\"uoteKey":"\u0001\u00e9\/","tab\tKey":[]})",
      R"([1,-2,3.5,1e-7,1e300,true,false,null,"s",[],{},[[{"aMinor":1}]]])",
      R"({"memoType":"x","recommendedTermMonths":12,"recommended_term":1,"type":"y"})",
      "null",
      "12",
      R"("text")",
      "[]",
      "{}",
  };
  for (const char* text : cases) {
    EXPECT_EQ(page_text(text), page(text)) << text;
    EXPECT_EQ(page_text(text, cash_flow_aliases), page(text, cash_flow_aliases)) << text;
    EXPECT_EQ(page_text(text, obligation_aliases), page(text, obligation_aliases)) << text;
    EXPECT_EQ(page_text(text, credit_memo_aliases), page(text, credit_memo_aliases)) << text;
  }
}

// Many made-up answers whose keys collide once renamed, at random depths.
TEST(PageShapeText, AgreesOnMadeUpAnswers) {
  // Chosen to collide: xY and x_y both become x_y, aMinor with an integer becomes a, and under the
  // obligation aliases dueAt and due_date meet.
  static const char* const keys[] = {"a",        "A",  "aMinor",   "a_minor",     "aMinor_",
                                     "Minor",    "_a", "flowType", "type",        "dueAt",
                                     "due_date", "xY", "x_y",      "\\u00e9Minor"};
  static const char* const scalars[] = {
      "1",     "-1",   "0",    "-0",     "12.5",   "1e2", "9223372036854775808", "-9223372036854775808",
      "1e400", "true", "null", R"("s")", R"("\n")"};
  // A fixed seed gives the same texts on every run, so a mismatch can be reproduced. It must not
  // be zero, since the shifts and xors below would then yield zero forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&seed](uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
    // Past depth 3 only scalars are made, so containers nest at most four deep and the recursion
    // ends. Kinds 2 and 3 both mean a scalar, which makes about half of the other draws scalar.
    const uint64_t kind = depth > 3 ? 2 : next(4);
    if (kind == 0) {
      out += '{';
      for (uint64_t i = 0, n = next(7); i < n; ++i) {
        if (i) out += ',';
        out += '"';
        out += keys[next(std::size(keys))];
        out += "\":";
        value(out, depth + 1);
      }
      out += '}';
    } else if (kind == 1) {
      out += '[';
      for (uint64_t i = 0, n = next(4); i < n; ++i) {
        if (i) out += ',';
        value(out, depth + 1);
      }
      out += ']';
    } else {
      out += scalars[next(std::size(scalars))];
    }
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    value(text, 0);
    // A text the parser turns down has no value conversion to compare with.
    if (!json::parse(text)) continue;
    ASSERT_EQ(page_text(text, obligation_aliases), page(text, obligation_aliases)) << text;
  }
}

TEST(KeyCase, BothWays) {
  EXPECT_EQ(snake_case_key("dueAt"), "due_at");
  // A leading capital adds no underscore, while each later one starts a word of its own, as aBC
  // shows.
  EXPECT_EQ(snake_case_key("DueAt"), "due_at");
  EXPECT_EQ(snake_case_key("aBC"), "a_b_c");
  EXPECT_EQ(snake_case_key("due_date"), "due_date");
  EXPECT_EQ(camel_case_key("due_date"), "dueDate");
  // A run of underscores counts as one, a trailing one disappears, and a leading one capitalises
  // the next letter. _a therefore becomes A, which snake_case_key turns into a, so the round trip
  // is not exact.
  EXPECT_EQ(camel_case_key("a__b"), "aB");
  EXPECT_EQ(camel_case_key("_a"), "A");
  EXPECT_EQ(camel_case_key("a_"), "a");
  EXPECT_EQ(camel_case_key("dueDate"), "dueDate");
  // The case change covers letters beyond ASCII: the é after the underscore becomes É, and the
  // later é stays.
  EXPECT_EQ(camel_case_key("a_\xC3\xA9t\xC3\xA9"), "a\xC3\x89t\xC3\xA9");
}

TEST(CalendarDateTimestamp, DaysAndTimestamps) {
  // Surrounding spaces are dropped, and a full timestamp is returned without them but otherwise as
  // it is.
  EXPECT_EQ(calendar_date_timestamp(" 2024-05-01 "), "2024-05-01T00:00:00Z");
  EXPECT_EQ(calendar_date_timestamp(" 2024-05-01T10:00:00Z "), "2024-05-01T10:00:00Z");
  EXPECT_EQ(calendar_date_timestamp(""), std::nullopt);
  EXPECT_EQ(calendar_date_timestamp("2024/05/01"), std::nullopt);
  EXPECT_EQ(calendar_date_timestamp("soon"), std::nullopt);
  EXPECT_EQ(calendar_date_timestamp("2023-02-29"), std::nullopt);
  // Ten characters with hyphens where a date has them, but no digits.
  EXPECT_EQ(calendar_date_timestamp("----------"), std::nullopt);
}

TEST(StripSensitiveKeys, AtEveryDepth) {
  Json value = parsed(
      R"({"id":1,"bank":{"account_number":"1","routingNumber":"2","name":"B"},)"
      R"("items":[{"plaid_access_token":"a","refresh_token":"r","token":"t","tokenizer":"k"}]})");
  // Only the matching key goes, not the object around it: bank keeps its name, and tokenizer stays
  // though it starts with token.
  strip_sensitive_keys(value);
  EXPECT_EQ(json::write(value), R"({"bank":{"name":"B"},"id":1,"items":[{"tokenizer":"k"}]})");
  // account together with number counts in either order, while account or routing alone, below,
  // does not.
  for (const char* key : {"Finix_Identity_id", "x_token", "numberAccount", "token_hash_v", "payment_instrument"}) {
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  }
  for (const char* key : {"accessToken", "tokens", "account", "routing", "name"}) {
    EXPECT_FALSE(is_sensitive_key(key)) << key;
  }
}

}  // namespace
}  // namespace vantrel::features::servicing
