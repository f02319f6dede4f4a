/*
 * Checks how bank statement, tax return and credit report answers are read into records and
 * written back as text. Each helper parses an answer, runs its reader and returns either the
 * record's text or the error message, so a table can hold successes and failures side by side.
 * Missing fields mostly take defaults, but a value of the wrong type is an error and is never
 * converted. Records may also arrive as arrays, with their fields matched by position.
 */
#include "features/deals/analyses.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::via_value;

std::string bank(std::string_view answer) {
  // The parse result is dereferenced unchecked, so the answers in the tables have to be valid
  // JSON; what is tested is their shape.
  auto r = read_bank_statements(*json::parse(answer));
  return r ? to_text(*r) : r.error().message;
}
std::string tax(std::string_view answer) {
  auto r = read_tax_returns(*json::parse(answer));
  return r ? to_text(*r) : r.error().message;
}
std::string credit(std::string_view answer) {
  auto r = read_credit_reports(*json::parse(answer));
  return r ? to_text(*r) : r.error().message;
}

// What a file gets when its answer has no rollup. The file's closing brace is left out, so the
// rows using it add "}]" themselves.
constexpr const char* kZeroRollup =
    R"("rollup":{"months":0,"avgRevenueMinor":0,"avgDepositsMinor":0,"avgDailyBalanceMinor":0,"nsfCount":0,"negativeDays":0,"positions":0})";

TEST(BankStatements, ReadingTheAnswer) {
  const std::string bad = "The bank statements came back in a shape this app does not know: ";
  struct Case {
    std::string answer;
    std::string expected;
  };
  // The list may come bare or under "data". A missing rollup becomes zeros, but an explicit null
  // is refused. For arrays, the length in the error is the first empty place that has no default:
  // in ["f","a"] jobId falls back to empty, uploadedAt at index 3 does not, hence "invalid length
  // 3". With a null there, the rest takes defaults.
  const Case cases[] = {
      {R"({"data":[]})", "[]"},
      {"[]", "[]"},
      {R"({"files":[]})", bad + "invalid type: map, expected a sequence"},
      {R"({"data":[{"fileName":"a"}]})", bad + "missing field `fileId`"},
      {R"([{"fileId":"f","fileName":"a"}])",
       std::string(R"([{"fileId":"f","fileName":"a","jobId":"","uploadedAt":null,"periods":[],)") +
           kZeroRollup + "}]"},
      {R"([{"fileId":"f","fileName":"a","rollup":null}])",
       bad + "invalid type: null, expected struct BankStatementRollup"},
      {R"([{"fileId":"f","fileName":"a","rollup":[3,100,200]}])",
       R"([{"fileId":"f","fileName":"a","jobId":"","uploadedAt":null,"periods":[],"rollup":{"months":3,"avgRevenueMinor":100,"avgDepositsMinor":200,"avgDailyBalanceMinor":0,"nsfCount":0,"negativeDays":0,"positions":0}}])"},
      {R"([{"fileId":"f","fileName":"a","rollup":[0,0,0,0,0,0,0,0]}])",
       bad + "invalid length 8, expected fewer elements in array"},
      {R"([{"fileId":"f","fileName":"a","periods":[{"id":"p","periodStart":"2024-01-01"}]}])",
       bad + "missing field `periodEnd`"},
      {R"([{"fileId":"f","fileName":"a","periods":[{"id":"p","periodStart":"s","periodEnd":"e","depositsMinor":1.5}]}])",
       bad + "invalid type: floating point `1.5`, expected i64"},
      {R"([{"fileId":"f","fileName":"a","periods":[{"id":"p","periodStart":"s","periodEnd":"e","depositsMinor":"100"}]}])",
       bad + "invalid type: string \"100\", expected i64"},
      {R"([{"fileId":"f","fileName":"a","periods":[{"id":"p","periodStart":"s","periodEnd":"e","depositsMinor":9223372036854775808}]}])",
       bad + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([["f","a"]])", bad + "invalid length 3, expected struct DealBankStatementFile with 6 elements"},
      {R"([["f","a","j",null]])",
       std::string(R"([{"fileId":"f","fileName":"a","jobId":"j","uploadedAt":null,"periods":[],)") +
           kZeroRollup + "}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(bank(c.answer), c.expected) << c.answer;
}

TEST(BankStatements, PeriodsAndPositions) {
  struct Case {
    const char* text;
    // Each row names the reader for its own record type, which lets one table cover three types.
    std::string (*read)(std::string_view);
    const char* expected;
  };
  // Negative amounts are kept as they are, with no range check. An empty array is enough for a
  // rollup, whose fields all have defaults, while a position needs at least its number and lender,
  // so [1] fails at index 1.
  const Case cases[] = {
      {R"({"id":"p","periodStart":"s","periodEnd":"e","depositsMinor":-500})", via_value<BankStatementPeriod>,
       R"({"id":"p","periodStart":"s","periodEnd":"e","currency":"","openingBalanceMinor":0,"closingBalanceMinor":0,)"
       R"("depositsMinor":-500,"withdrawalsMinor":0,"revenueMinor":0,"averageDailyBalanceMinor":0,"depositCount":0,)"
       R"("nsfCount":0,"negativeDays":0,"accountLast4":"","institution":"","positions":[]})"},
      {R"({"positionNo":1})", via_value<BankStatementPosition>, "missing field `lender`"},
      {R"({"positionNo":1,"lender":"L"})", via_value<BankStatementPosition>,
       R"({"positionNo":1,"lender":"L","currency":"","amountMinor":0,"draws":0,"detail":""})"},
      {R"([1])", via_value<BankStatementPosition>,
       "invalid length 1, expected struct BankStatementPosition with 6 elements"},
      {R"(["p","s"])", via_value<BankStatementPeriod>,
       "invalid length 2, expected struct BankStatementPeriod with 16 elements"},
      {R"([])", via_value<BankStatementRollup>,
       R"({"months":0,"avgRevenueMinor":0,"avgDepositsMinor":0,"avgDailyBalanceMinor":0,"nsfCount":0,"negativeDays":0,"positions":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(TaxReturns, ReadingTheAnswer) {
  const std::string bad = "The tax returns came back in a shape this app does not know: ";
  // A year given nothing but id and taxYear, with its defaults written out. The object form and
  // the array ["y",2023] must both produce this text.
  const std::string year =
      R"({"id":"y","taxYear":2023,"currency":"","grossReceiptsMinor":0,"costOfGoodsSoldMinor":0,"grossIncomeMinor":0,)"
      R"("totalDeductionsMinor":0,"netIncomeMinor":0,"totalAssetsMinor":0,"totalLiabilitiesMinor":0,"totalEquityMinor":0,)"
      R"("salariesWagesMinor":0,"rentExpensesMinor":0,"depreciationMinor":0,"interestExpensesMinor":0,"businessName":"",)"
      R"("ein":"","entityType":"","filingStatus":"","naicsCode":"","returnType":"","pagesAnalysed":0})";
  // Stops inside the years list on purpose: rows add a year or nothing and then close it with
  // "]}]".
  const std::string file = R"({"fileId":"f","fileName":"a","jobId":"","uploadedAt":null,"years":[)";
  struct Case {
    std::string answer;
    std::string expected;
  };
  // Absent years mean an empty list, but null is an error. Types are not bent either way: "2023"
  // is no number and 12 is no string.
  const Case cases[] = {
      {R"({"data":[{"fileId":"f","fileName":"a","years":[{"id":"y","taxYear":2023}]}]})",
       "[" + file + year + "]}]"},
      {R"([{"fileId":"f","fileName":"a","years":[["y",2023]]}])", "[" + file + year + "]}]"},
      {R"([{"fileId":"f","fileName":"a","years":[["y"]]}])",
       bad + "invalid length 1, expected struct DealTaxReturnYear with 22 elements"},
      {R"([{"fileId":"f","fileName":"a","years":[{"id":"y"}]}])", bad + "missing field `taxYear`"},
      {R"([{"fileId":"f","fileName":"a","years":[{"id":"y","taxYear":"2023"}]}])",
       bad + "invalid type: string \"2023\", expected i64"},
      {R"([{"fileId":"f","fileName":"a","years":[{"id":"y","taxYear":2023,"ein":12}]}])",
       bad + "invalid type: integer `12`, expected a string"},
      {R"([{"fileId":"f","fileName":"a","years":null}])", bad + "invalid type: null, expected a sequence"},
      {R"([{"fileId":"f","fileName":"a"}])", "[" + file + "]}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(tax(c.answer), c.expected) << c.answer;

  auto loss = from_value<DealTaxReturnYear>(
      *json::parse(R"({"id":"y","taxYear":2022,"netIncomeMinor":-125000,"naicsCode":"001"})"));
  ASSERT_TRUE(loss);
  // A loss keeps its minus sign through reading and writing.
  EXPECT_NE(to_text(*loss).find(R"("netIncomeMinor":-125000,)"), std::string::npos);
  // The code is held as text, so its leading zeros survive; as a number it would become 1.
  EXPECT_EQ(loss->naicsCode, "001");
}

TEST(CreditReports, ReadingTheAnswer) {
  const std::string bad = "The credit reports came back in a shape this app does not know: ";
  // A tradeline with just the three fields that have no default. It goes in front of a faulty one
  // below, so the error must come from the second element.
  const char* line = R"({"id":"t","creditor":"C","openedOn":"2020-01-01"})";
  struct Case {
    std::string answer;
    std::string expected;
  };
  // A missing score is written as null, not zero, so an unknown score stays distinct from a real
  // one. 712.0 is refused although it is whole, because the number's written form decides. The
  // flags take neither 1 nor null for a boolean.
  const Case cases[] = {
      {R"([{"fileId":"f","fileName":"a"}])",
       R"([{"fileId":"f","fileName":"a","jobId":"","uploadedAt":null,"bureau":"","reportType":"","subjectName":"",)"
       R"("score":null,"scoreSource":"","pulledAt":null,"currency":"","totalBalanceMinor":0,"revolvingBalanceMinor":0,)"
       R"("totalCreditLimitMinor":0,"utilizationBps":0,"inquiryCount":0,"tradelines":[]}])"},
      {R"([{"fileId":"f","fileName":"a","score":712.0}])",
       bad + "invalid type: floating point `712.0`, expected i64"},
      {R"([{"fileId":"f","fileName":"a","score":"712"}])",
       bad + "invalid type: string \"712\", expected i64"},
      {std::string(R"([{"fileId":"f","fileName":"a","tradelines":[)") + line +
           R"(,{"id":"t2","openedOn":"x"}]}])",
       bad + "missing field `creditor`"},
      {R"([{"fileId":"f","fileName":"a","tradelines":[{"id":"t","creditor":"C"}]}])",
       bad + "missing field `openedOn`"},
      {R"([{"fileId":"f","fileName":"a","tradelines":[{"id":"t","creditor":"C","openedOn":"o","isChargeoff":1}]}])",
       bad + "invalid type: integer `1`, expected a boolean"},
      {R"([{"fileId":"f","fileName":"a","tradelines":[{"id":"t","creditor":"C","openedOn":"o","isCollection":null}]}])",
       bad + "invalid type: null, expected a boolean"},
      {R"([{"fileId":"f","fileName":"a","tradelines":[["t","C","","","","","o"]]}])",
       bad + "invalid length 7, expected struct DealCreditTradeline with 25 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(credit(c.answer), c.expected) << c.answer;

  // The tradeline has eight of its 25 elements. The eighth, null, fills closedOn, the last place
  // that must be present in an array; the seven-element row in the table fails for want of it.
  auto report = from_value<DealCreditReportFile>(*json::parse(
      R"({"fileId":"f","fileName":"a","score":712,"utilizationBps":4550,"tradelines":[["t","C","","","","","o",null]]})"));
  ASSERT_TRUE(report) << report.error().message;
  const std::string text = to_text(*report);
  EXPECT_NE(text.find(R"("score":712,)"), std::string::npos);
  EXPECT_NE(text.find(R"("utilizationBps":4550,)"), std::string::npos);
  EXPECT_NE(text.find(R"("closedOn":null,)"), std::string::npos);
  // None of the four flags was given, so they take their default of false.
  EXPECT_NE(
      text.find(R"("isCollection":false,"isChargeoff":false,"isDerogatory":false,"isMcaPosition":false,)"),
      std::string::npos);
}

}  // namespace
}  // namespace vantrel::records
