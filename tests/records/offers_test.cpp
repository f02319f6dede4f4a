/*
 * Checks the JSON written for offers, contracts and processing starts, and the rules for reading
 * offer and signer input from arguments. The written side pins which empty fields become null and
 * which keep a plain default. The read side parses the text to a value first and then builds the
 * record, so a table row expects either the record written back or the reader's message. Share and
 * update inputs are separate records with different required fields and lengths, so their rows are
 * not interchangeable.
 */
#include "records/offers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "features/deal_desk/offer_inputs.hpp"
#include "record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::via_value;

// Gives n nulls joined by commas and without brackets, so a row can put its own elements around
// them: nulls(3) is `null,null,null`, and nulls(0) is empty.
std::string nulls(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? ",null" : "null";
  return out;
}

TEST(DealOffer, EmptyOfferWrites31Nulls) {
  const std::string text = to_text(DealOffer{});
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check.
  EXPECT_EQ(text.rfind(R"({"id":"","label":"","status":"","productType":null,)", 0), 0u);
  size_t count = 0;
  // Counts null fields by their colon, which leaves the empty strings of id, label and status out
  // of the count.
  for (size_t at = text.find(":null"); at != std::string::npos; at = text.find(":null", at + 1)) ++count;
  EXPECT_EQ(count, 31u);
  DealOffer o;
  // JSON has no infinity, so this set amount is written as null, just like one that was never set.
  o.fundedAmount = std::numeric_limits<double>::infinity();
  o.termDays = 90;
  o.lenderId = "42";
  const std::string written = to_text(o);
  EXPECT_NE(written.find(R"("fundedAmount":null,)"), std::string::npos);
  EXPECT_NE(written.find(R"("termDays":90,)"), std::string::npos);
  EXPECT_NE(written.find(R"("lenderId":"42",)"), std::string::npos);
}

TEST(DealContract, UnsignedIsFalseNeverNull) {
  // The signed flag is a plain boolean and stays false when unset, while the unset fields around
  // it are written as null.
  EXPECT_EQ(
      to_text(DealContract{.id = "c", .label = "L", .status = "draft"}),
      R"({"id":"c","label":"L","status":"draft","signingMethod":null,"externalStatus":null,"documentUrl":null,)"
      R"("documentIsSigned":false,"milestone":null,"milestoneAt":null,"expiresAt":null,"voidReason":null,"updated":null})");
  EXPECT_EQ(to_text(std::vector<DealContract>{}), "[]");
  EXPECT_EQ(to_text(DealProcessingStart{}), R"({"needsOverwrite":false,"documentCount":0,"superseded":[]})");
}

TEST(OfferInputs, ReadFromArguments) {
  using Read = std::string (*)(std::string_view);
  struct Case {
    std::string text;
    Read read;
    std::string expected;
  };
  // Naming the reader here fixes the record type, so rows for three different records share one
  // table and one loop.
  const Read share = via_value<ShareOfferInput>;
  const Read update = via_value<UpdateOfferInput>;
  const Read signer = via_value<ContractSignerInput>;
  // Several rows share this result. The integer 5000 in their input comes back as 5000.0 because
  // the amount is a double.
  const std::string share_empty =
      R"({"productType":null,"fundedAmount":5000.0,"buyRate":null,"factorRate":null,)"
      R"("totalPayback":null,"paymentAmount":null,"totalPayments":null,"paymentFrequency":null,)"
      R"("paymentMethod":null,"repaymentStructure":null,"termDays":null,"termMonths":null,)"
      R"("originationFee":null,"originationPct":null,"brokerFee":null,"brokerFeePct":null,)"
      R"("otherFees":null,"commissionAmount":null,"commissionPct":null,"lenderName":null,)"
      R"("conditions":null,"externalNotes":null,"internalNotes":null})";
  // Array rows turn on the exact length. The share input has 23 fields, so null, 5000 and
  // nulls(21) fit, nulls(20) gives 22 and is too short, and nulls(22) gives 24 and is too long.
  // With nulls(23) the length is right, but the required amount in second place is null. In object
  // form an unknown key such as `term_days` is ignored and the last of two equal keys wins.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"{}", share, "missing field `fundedAmount`"},
      {R"({"fundedAmount":null})", share, "invalid type: null, expected f64"},
      {R"({"fundedAmount":5000})", share, share_empty},
      {R"({"fundedAmount":5000.0,"term_days":30})", share, share_empty},
      {R"({"fundedAmount":1,"fundedAmount":5000})", share, share_empty},
      {R"({"fundedAmount":5000,"termDays":30.5})", share,
       "invalid type: floating point `30.5`, expected i64"},
      {R"({"fundedAmount":5000,"termDays":"30"})", share, "invalid type: string \"30\", expected i64"},
      {R"({"fundedAmount":5000,"totalPayments":9223372036854775808})", share,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"fundedAmount":5000,"conditions":"one"})", share,
       "invalid type: string \"one\", expected a sequence"},
      {R"({"fundedAmount":5000,"conditions":["a",1]})", share,
       "invalid type: integer `1`, expected a string"},
      {"[null,5000," + nulls(20) + "]", share,
       "invalid length 22, expected struct ShareOfferInput with 23 elements"},
      {"[" + nulls(23) + "]", share, "invalid type: null, expected f64"},
      {"[null,5000," + nulls(21) + "]", share, share_empty},
      {"[null,5000," + nulls(22) + "]", share, "invalid length 24, expected fewer elements in array"},
      {"\"offer\"", share, "invalid type: string \"offer\", expected struct ShareOfferInput"},
      {"{}", update,
       R"({"productType":null,"fundedAmount":null,"buyRate":null,"factorRate":null,"totalPayback":null,)"
       R"("paymentAmount":null,"totalPayments":null,"paymentFrequency":null,"paymentMethod":null,)"
       R"("repaymentStructure":null,"termDays":null,"termMonths":null,"originationFee":null,"originationPct":null,)"
       R"("brokerFee":null,"brokerFeePct":null,"otherFees":null,"commissionAmount":null,"commissionPct":null,)"
       R"("lenderId":null,"lenderName":null,"conditions":null,"externalNotes":null,"internalNotes":null})"},
      {"[" + nulls(23) + "]", update, "invalid length 23, expected struct UpdateOfferInput with 24 elements"},
      {R"({"lenderId":"7"})", update, "invalid type: string \"7\", expected i64"},
      {R"({"name":"A","email":"a@b.c"})", signer, "missing field `role`"},
      {R"(["A","a@b.c"])", signer, "invalid length 2, expected struct ContractSignerInput with 3 elements"},
      {R"({"name":"","email":"","role":""})", signer, R"({"name":"","email":"","role":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(OfferInputs, UpdateInputTakesItsLenderBeforeTheName) {
  // Nineteen nulls cover the fields up to commissionPct, so 7 lands in place twenty, the lender
  // id, and the five given elements complete the 24. With the id and the name swapped in the
  // record, the number would meet a string field and the read would fail.
  std::string arr = "[" + nulls(19) + R"(,7,"Lender",["c1"],"ext","int"])";
  auto u = from_value<UpdateOfferInput>(*json::parse(arr));
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->lenderId, 7);
  EXPECT_EQ(u->lenderName, "Lender");
  EXPECT_EQ(u->conditions, std::vector<std::string>{"c1"});
  EXPECT_EQ(u->internalNotes, "int");
}

}  // namespace
}  // namespace vantrel::records
