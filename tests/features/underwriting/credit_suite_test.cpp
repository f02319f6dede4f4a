/*
 * Tests the rules beneath the credit commands directly, without a platform. Family words and ids
 * are checked first, then suite_body picks the fields a family takes, and check_suite_fields
 * applies that family's own requirements. The last test covers the other direction, where platform
 * answers become lists and single items in page shape.
 */
#include "features/underwriting/credit_suite.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "support/literals.hpp"

namespace vantrel::features::underwriting {
namespace {

using vantrel::testing::parsed;

// A passed check becomes an empty text, so the tables below can write "" for input that is
// accepted.
std::string sentence(const Checked& checked) { return checked ? "" : checked.error().message; }

TEST(CreditFamilies, OpenClosedAndUnknown) {
  // Families are open, known but closed, or unknown, with a sentence for the last two. The word is
  // compared exactly, so a leading space or a capital makes it unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"decision", ""},
      {"credit_memo", ""},
      {"business_research", ""},
      {"credit_check", "That part of the credit suite isn't available on this account yet."},
      {"risk_profile", "That part of the credit suite isn't available on this account yet."},
      {" decision", "That is not a record family the credit suite has."},
      {"Credit_Memo", "That is not a record family the credit suite has."},
      {"", "That is not a record family the credit suite has."},
  };
  for (const auto& [family, expected] : cases) EXPECT_EQ(sentence(check_credit_family(family)), expected) << family;
  EXPECT_EQ(sentence(require_memo_family("credit_memo")), "");
  // A decision is an open family but not a memo, so it gets the sentence for closed ones. A word
  // that is no family at all keeps the unknown sentence.
  EXPECT_EQ(sentence(require_memo_family("decision")),
            "That part of the credit suite isn't available on this account yet.");
  EXPECT_EQ(sentence(require_memo_family("x")), "That is not a record family the credit suite has.");
}

TEST(CreditIds, DealAndRecordIds) {
  EXPECT_EQ(require_deal_id(" 42 ").value(), "42");
  // The first three bytes are the ideographic space U+3000, which is trimmed like ordinary blanks.
  // The space between a and b stays.
  EXPECT_EQ(require_deal_id("\xE3\x80\x80 a b\t").value(), "a b");
  EXPECT_EQ(require_deal_id(" \t\n").error().message, "That deal id names no record.");
  EXPECT_EQ(parse_credit_record_id("+17").value(), 17);
  EXPECT_EQ(parse_credit_record_id("0017").value(), 17);
  EXPECT_EQ(parse_credit_record_id("-0").value(), 0);
  EXPECT_EQ(parse_credit_record_id("-9223372036854775808").value(), INT64_MIN);
  // Unlike deal ids, record ids are not trimmed. The long one is INT64_MAX + 1 and is refused, not
  // wrapped around.
  for (const char* bad : {" 17", "17 ", "+", "1_0", "9223372036854775808", "", "4.2"}) {
    EXPECT_EQ(parse_credit_record_id(bad).error().message,
              "That record id is not one this workspace could have issued.")
        << bad;
  }
}

TEST(SuiteBody, TakesTheFamilysFieldsAsGiven) {
  EXPECT_EQ(suite_body("decision", parsed("[]")).error().message, "The record must be an object.");
  // The deal id belongs to the route, so it does not count as a field of the record, and notes is
  // not one a memo takes.
  EXPECT_EQ(suite_body("credit_memo", parsed(R"({"deal_id":"1","notes":"x"})")).error().message,
            "Nothing to send — no field this record takes was given.");
  // A null title still counts as given and is kept here, which leaves the later field rules to
  // judge it.
  EXPECT_EQ(json::write(*suite_body("credit_memo", parsed(R"({"title":null,"deal_id":"1","x":2})"))),
            R"({"title":null})");
}

TEST(SuiteFields, RulesInOrder) {
  // These 255 letters take 510 bytes, so a limit counted in bytes would already refuse them.
  std::string two_byte_255;
  for (int i = 0; i < 255; ++i) two_byte_255 += "\xC3\xA9";
  // The title is checked before the type. Spaces around it are trimmed before counting, so 255
  // letters pass and the one added by the escape makes 256. The type is only compared when it is
  // text, which lets the number 5 through this check.
  const std::pair<std::string, const char*> memos[] = {
      {R"({"type":"initial"})", "The memo needs a title (up to 255 characters)."},
      {R"({"title":null})", "The memo needs a title (up to 255 characters)."},
      {R"({"title":" )" + two_byte_255 + R"( "})", ""},
      {R"({"title":")" + two_byte_255 + R"(\u00e9"})", "The memo needs a title (up to 255 characters)."},
      {R"({"title":"t","type":"Initial"})", "That is not a memo type this app has."},
      {R"({"title":"t","type":5})", ""},
  };
  for (const auto& [body, expected] : memos) {
    EXPECT_EQ(sentence(check_suite_fields("credit_memo", parsed(body))), expected) << body;
  }
  // The decision type is checked first, and then what that type requires. An approval asks only
  // that an amount is present, so the text x passes here, although the commands refuse amounts
  // that are not numbers. A null reason counts as missing, and a withdrawal needs nothing more.
  const std::pair<const char*, const char*> decisions[] = {
      {R"({"decision_type":"conditional"})", "That is not a decision type this app has."},
      {R"({"facility_id":1})", "That is not a decision type this app has."},
      {R"({"decision_type":"approved"})", "An approval needs the approved amount."},
      {R"({"decision_type":"approved","approved_amount":"x"})", ""},
      {R"({"decision_type":"declined","decline_reason":null})", "A decline needs its reason."},
      {R"({"decision_type":"counter_offer"})", "A counter needs the counter amount."},
      {R"({"decision_type":"withdrawn"})", ""},
  };
  for (const auto& [body, expected] : decisions) {
    EXPECT_EQ(sentence(check_suite_fields("decision", parsed(body))), expected) << body;
  }
  EXPECT_EQ(sentence(check_suite_fields("business_research", parsed(R"({"name":"   "})"))),
            "The research needs the business's name (up to 255 characters).");
}

TEST(AnswerLists, PageListAndFindRowItem) {
  // 250 minor units become 2.5, and the empty second argument means no extra renaming.
  EXPECT_EQ(json::write(page_list(parsed(R"([{"rowId":"7","amountMinor":250}])"), {})),
            R"([{"amount":2.5,"row_id":"7"}])");
  // An answer without a list gives an empty page, not an error.
  EXPECT_EQ(json::write(page_list(parsed(R"({"data":{"a":1}})"), {})), "[]");
  EXPECT_EQ(json::write(page_list(parsed("null"), {})), "[]");
  // With the memo aliases, recommendedTermMonths becomes recommended_term and its 6 is not
  // converted.
  EXPECT_EQ(json::write(page_list(parsed(R"({"data":[{"memoType":"x","recommendedTermMonths":6}]})"),
                                  suite_field_aliases("credit_memo"))),
            R"([{"recommended_term":6,"type":"x"}])");
  // The search compares rowId before renaming, but the item found is returned in page shape.
  const auto found = find_row_item(parsed(R"([{"rowId":"7"},{"rowId":"8","createdAt":"t"}])"), "8");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(json::write(*found), R"({"created_at":"t","row_id":"8"})");
  // The match is exact and by text: neither a padded id nor the number 8 is found, and a single
  // object is not searched as if it were a list.
  EXPECT_FALSE(find_row_item(parsed(R"([{"rowId":"8"}])"), " 8"));
  EXPECT_FALSE(find_row_item(parsed(R"([{"rowId":8}])"), "8"));
  EXPECT_FALSE(find_row_item(parsed(R"({"rowId":"8"})"), "8"));
}

}  // namespace
}  // namespace vantrel::features::underwriting
