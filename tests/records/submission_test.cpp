/*
 * Checks how a submission record is read from JSON text and written back. Two tables send text
 * through via_text, which gives the rewritten record or, for input that is refused, the error
 * text. The other tests read with from_text so that they can look at single fields and at the map
 * of undeclared keys. Between them they separate the fields that turn unusable input into null
 * from those that refuse the whole record.
 */
#include "records/submission.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "records/envelopes.hpp"

namespace vantrel::records {
namespace {

using testing::via_text;

TEST(ServerSubmission, ReadsLenientAmountsAndKeepsUnknownKeys) {
  struct Case {
    const char* text;
    const char* written;
  };
  // Amounts take a number or numeric text with blanks around it, so " 12.5 " gives 12.5, while
  // "15,000", true and {} become null and raise no error. The id of a capital source drops its
  // fraction: "42.9" becomes 42. An undeclared key given twice keeps its last value.
  const Case cases[] = {
      {R"({"requested_amount":"15000.50"})", R"("requested_amount":15000.5)"},
      {R"({"requested_amount":"15,000"})", R"("requested_amount":null)"},
      {R"({"requested_amount":15000})", R"("requested_amount":15000.0)"},
      {R"({"offered_amount":" 12.5 ","approved_amount":true,"approved_payback_amount":{}})",
       R"("offered_amount":12.5,"approved_amount":null,"approved_term_days":null,"approved_payback_amount":null)"},
      {R"({"tier":"gold","tier":"platinum"})", R"("updated_at":null,"tier":"platinum")"},
      {R"({"capital_source":null})", R"("capital_source":null)"},
      {R"({"capital_source":{"id":"42"}})", R"("capital_source":{"id":42,"name":null})"},
      {R"({"capital_source":{"id":"42.9","name":"Lender"}})",
       R"("capital_source":{"id":42,"name":"Lender"})"},
      {R"({"stips_files":[{"b":1,"a":2}]})", R"("stips_files":[{"a":2,"b":1}])"},
      {R"({"stips_files":null})", R"("stips_files":null)"},
  };
  for (const auto& c : cases) {
    const std::string out = via_text<ServerSubmission>(c.text);
    // Only a fragment is searched for, because the output also holds the other declared fields,
    // written as null when absent.
    EXPECT_NE(out.find(c.written), std::string::npos) << c.text << " wrote " << out;
  }
}

TEST(ServerSubmission, RefusesWithTheExactText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The top-level id and approved_term_days are strict: "7" and 30.5 are refused here, although
  // the id inside capital_source takes "42". A declared key given twice is refused even when both
  // values are equal.
  const Case cases[] = {
      {R"({"status":"sent","status":"sent"})", "duplicate field `status`"},
      {R"([1])", "invalid type: sequence, expected struct ServerSubmission"},
      {R"("x")", "invalid type: string \"x\", expected struct ServerSubmission"},
      {R"({"id":"7"})", "invalid type: string \"7\", expected i64"},
      {R"({"approved_term_days":30.5})", "invalid type: floating point `30.5`, expected i64"},
      {R"({"stips_files":{}})", "invalid type: map, expected a sequence"},
      {R"({"capital_source":[]})", "invalid length 1, expected struct ServerCapitalSource with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_text<ServerSubmission>(c.text), c.error) << c.text;
}

TEST(ServerSubmission, EmptyObjectHasNothingAndTheExtraKeysAreSorted) {
  auto s = from_text<ServerSubmission>(R"({"z":1,"a":{"k":[1]},"id":3})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, 3);
  ASSERT_EQ(s->extra.size(), 2u);
  EXPECT_EQ(s->extra.begin()->first, "a");
  auto empty = from_text<ServerSubmission>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->status);
  EXPECT_TRUE(empty->extra.empty());
}

TEST(ServerSubmission, ReadsInsideTheCrmEnvelope) {
  auto page =
      from_text<CrmEnvelope<std::vector<ServerSubmission>>>(R"({"data":[{"id":1},{"id":2,"x":null}]})");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->data->size(), 2u);
  // A null under an undeclared key is kept as an entry; if reading dropped it, at() would throw.
  EXPECT_TRUE((*page->data)[1].extra.at("x").is_null());
}

}  // namespace
}  // namespace vantrel::records
