/*
 * Declares the records for three kinds of document analysis and the readers that produce them.
 * Each kind has a file record at the top holding a list of its details: periods with their
 * positions, tax years, or tradelines. Every struct is followed by a VANTREL_RECORD that ties its
 * members to the JSON keys, so a new member needs a field there too. Inner records come before the
 * ones that contain them. The figures are taken from the answer as they are; nothing here adds up,
 * converts or compares them.
 */
#pragma once

// The platform's analyses of a deal's bank statements, tax returns and credit reports, passed to
// the interface without being interpreted. Money is whole minor units in the keys ending `Minor`,
// with the currency beside it; utilisation is in basis points. Every integer is strict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

// One entry in a period's `positions` list.
struct BankStatementPosition {
  int64_t positionNo = 0;
  std::string lender;
  // Defaults to empty text when missing, so an amount can arrive without a named currency; code
  // that formats money has to allow for that.
  std::string currency;
  // For a currency with two decimals, 1,234.50 is held as 123450.
  int64_t amountMinor = 0;
  int64_t draws = 0;
  std::string detail;
};
// or_default lets a key be missing and keeps the member's default. `positionNo` and `lender` do
// not have it, so they get no such fallback.
VANTREL_RECORD(BankStatementPosition, "BankStatementPosition", field("positionNo", &R::positionNo),
               field("lender", &R::lender), field("currency", &R::currency).or_default(),
               field("amountMinor", &R::amountMinor).or_default(), field("draws", &R::draws).or_default(),
               field("detail", &R::detail).or_default())

struct BankStatementPeriod {
  // The id and the two period bounds are the only fields of a period without a default. The bounds
  // are kept as text and are not parsed or put in order here.
  std::string id;
  std::string periodStart;
  std::string periodEnd;
  std::string currency;
  // Signed, like all the amounts, so an overdrawn balance can be held as a negative number. No
  // code here checks that opening plus deposits minus withdrawals equals closing.
  int64_t openingBalanceMinor = 0;
  int64_t closingBalanceMinor = 0;
  int64_t depositsMinor = 0;
  int64_t withdrawalsMinor = 0;
  int64_t revenueMinor = 0;
  // Comes ready-made from the platform; it is not worked out from the opening and closing
  // balances.
  int64_t averageDailyBalanceMinor = 0;
  int64_t depositCount = 0;
  int64_t nsfCount = 0;
  int64_t negativeDays = 0;
  // Text, not a number: "0042" would otherwise turn into 42.
  std::string accountLast4;
  std::string institution;
  // A missing list reads as empty, so it cannot be told apart from a period in which no positions
  // were found.
  std::vector<BankStatementPosition> positions;
};
// The key strings are the contract with the platform and the interface. Renaming a member is
// harmless, but changing its string makes a defaulted field quietly read as zero or empty.
VANTREL_RECORD(BankStatementPeriod, "BankStatementPeriod", field("id", &R::id),
               field("periodStart", &R::periodStart), field("periodEnd", &R::periodEnd),
               field("currency", &R::currency).or_default(),
               field("openingBalanceMinor", &R::openingBalanceMinor).or_default(),
               field("closingBalanceMinor", &R::closingBalanceMinor).or_default(),
               field("depositsMinor", &R::depositsMinor).or_default(),
               field("withdrawalsMinor", &R::withdrawalsMinor).or_default(),
               field("revenueMinor", &R::revenueMinor).or_default(),
               field("averageDailyBalanceMinor", &R::averageDailyBalanceMinor).or_default(),
               field("depositCount", &R::depositCount).or_default(),
               field("nsfCount", &R::nsfCount).or_default(),
               field("negativeDays", &R::negativeDays).or_default(),
               field("accountLast4", &R::accountLast4).or_default(),
               field("institution", &R::institution).or_default(),
               field("positions", &R::positions).or_default())

// `positions` here is a count; in a period it is the list of positions.
struct BankStatementRollup {
  // Zero when the key is missing, so anything dividing by the number of months must test it first.
  int64_t months = 0;
  // Averages are whole minor units, so they carry no fraction of a cent.
  int64_t avgRevenueMinor = 0;
  int64_t avgDepositsMinor = 0;
  int64_t avgDailyBalanceMinor = 0;
  int64_t nsfCount = 0;
  int64_t negativeDays = 0;
  int64_t positions = 0;
};
// Every field has a default, so an empty object is a valid rollup of zeros.
VANTREL_RECORD(BankStatementRollup, "BankStatementRollup", field("months", &R::months).or_default(),
               field("avgRevenueMinor", &R::avgRevenueMinor).or_default(),
               field("avgDepositsMinor", &R::avgDepositsMinor).or_default(),
               field("avgDailyBalanceMinor", &R::avgDailyBalanceMinor).or_default(),
               field("nsfCount", &R::nsfCount).or_default(),
               field("negativeDays", &R::negativeDays).or_default(),
               field("positions", &R::positions).or_default())

// A null `rollup` is refused; only a missing one reads as zeros.
struct DealBankStatementFile {
  // `fileId` and `fileName` have no default, while a missing `jobId` reads as empty text.
  std::string fileId;
  std::string fileName;
  std::string jobId;
  // Optional and not defaulted to text, so an unknown upload time stays none instead of becoming
  // an empty string.
  std::optional<std::string> uploadedAt;
  std::vector<BankStatementPeriod> periods;
  // Read from the answer beside `periods`, not computed from them, so the two can disagree, for
  // instance when `periods` is missing and the rollup is not.
  BankStatementRollup rollup;
};
VANTREL_RECORD(DealBankStatementFile, "DealBankStatementFile", field("fileId", &R::fileId),
               field("fileName", &R::fileName), field("jobId", &R::jobId).or_default(),
               field("uploadedAt", &R::uploadedAt), field("periods", &R::periods).or_default(),
               field("rollup", &R::rollup).or_default())

// `ein` and `naicsCode` are texts, so leading zeros survive.
struct DealTaxReturnYear {
  std::string id;
  // No default in the record below, unlike the amounts: the zero here only keeps a freshly
  // constructed value defined.
  int64_t taxYear = 0;
  std::string currency;
  // From here to `interestExpensesMinor` a missing key reads as 0, so a zero may mean either a
  // true zero or a figure the analysis did not supply.
  int64_t grossReceiptsMinor = 0;
  int64_t costOfGoodsSoldMinor = 0;
  // Carried as its own figure; it is not derived here from receipts less cost of goods.
  int64_t grossIncomeMinor = 0;
  int64_t totalDeductionsMinor = 0;
  int64_t netIncomeMinor = 0;
  int64_t totalAssetsMinor = 0;
  int64_t totalLiabilitiesMinor = 0;
  int64_t totalEquityMinor = 0;
  int64_t salariesWagesMinor = 0;
  int64_t rentExpensesMinor = 0;
  int64_t depreciationMinor = 0;
  int64_t interestExpensesMinor = 0;
  std::string businessName;
  std::string ein;
  std::string entityType;
  std::string filingStatus;
  std::string naicsCode;
  std::string returnType;
  int64_t pagesAnalysed = 0;
};
// `id` and `taxYear` are the two fields without a default. The rest may be missing, so a sparse
// return still reads as a year.
VANTREL_RECORD(DealTaxReturnYear, "DealTaxReturnYear", field("id", &R::id), field("taxYear", &R::taxYear),
               field("currency", &R::currency).or_default(),
               field("grossReceiptsMinor", &R::grossReceiptsMinor).or_default(),
               field("costOfGoodsSoldMinor", &R::costOfGoodsSoldMinor).or_default(),
               field("grossIncomeMinor", &R::grossIncomeMinor).or_default(),
               field("totalDeductionsMinor", &R::totalDeductionsMinor).or_default(),
               field("netIncomeMinor", &R::netIncomeMinor).or_default(),
               field("totalAssetsMinor", &R::totalAssetsMinor).or_default(),
               field("totalLiabilitiesMinor", &R::totalLiabilitiesMinor).or_default(),
               field("totalEquityMinor", &R::totalEquityMinor).or_default(),
               field("salariesWagesMinor", &R::salariesWagesMinor).or_default(),
               field("rentExpensesMinor", &R::rentExpensesMinor).or_default(),
               field("depreciationMinor", &R::depreciationMinor).or_default(),
               field("interestExpensesMinor", &R::interestExpensesMinor).or_default(),
               field("businessName", &R::businessName).or_default(), field("ein", &R::ein).or_default(),
               field("entityType", &R::entityType).or_default(),
               field("filingStatus", &R::filingStatus).or_default(),
               field("naicsCode", &R::naicsCode).or_default(),
               field("returnType", &R::returnType).or_default(),
               field("pagesAnalysed", &R::pagesAnalysed).or_default())

struct DealTaxReturnFile {
  std::string fileId;
  std::string fileName;
  std::string jobId;
  std::optional<std::string> uploadedAt;
  // One entry for each tax year the answer lists, in the answer's order; a missing list is empty.
  std::vector<DealTaxReturnYear> years;
};
VANTREL_RECORD(DealTaxReturnFile, "DealTaxReturnFile", field("fileId", &R::fileId),
               field("fileName", &R::fileName), field("jobId", &R::jobId).or_default(),
               field("uploadedAt", &R::uploadedAt), field("years", &R::years).or_default())

struct DealCreditTradeline {
  // `id`, `creditor` and `openedOn` have no default in the record below; a tradeline is read
  // through DealCreditReportFile as part of its list.
  std::string id;
  std::string creditor;
  std::string accountType;
  std::string accountStatus;
  std::string paymentStatus;
  std::string responsibility;
  std::string openedOn;
  // None when no closing date is given, where `openedOn` is plain text.
  std::optional<std::string> closedOn;
  std::string currency;
  // The amounts share the tradeline's own `currency`, which is separate from the one on the
  // report.
  int64_t balanceMinor = 0;
  int64_t creditLimitMinor = 0;
  int64_t highBalanceMinor = 0;
  int64_t pastDueMinor = 0;
  int64_t scheduledPaymentMinor = 0;
  int64_t monthsReviewed = 0;
  // Four separate counters, each read from its own key; none is derived from another or from
  // `historyPattern`.
  int64_t late30Count = 0;
  int64_t late60Count = 0;
  int64_t late90Count = 0;
  int64_t late120Count = 0;
  std::string historyPattern;
  // The four flags are independent and read as false when missing, so false does not prove that
  // the platform looked.
  bool isCollection = false;
  bool isChargeoff = false;
  bool isDerogatory = false;
  bool isMcaPosition = false;
  std::string remarks;
};
VANTREL_RECORD(
    DealCreditTradeline, "DealCreditTradeline", field("id", &R::id), field("creditor", &R::creditor),
    field("accountType", &R::accountType).or_default(),
    field("accountStatus", &R::accountStatus).or_default(),
    field("paymentStatus", &R::paymentStatus).or_default(),
    field("responsibility", &R::responsibility).or_default(), field("openedOn", &R::openedOn),
    field("closedOn", &R::closedOn), field("currency", &R::currency).or_default(),
    field("balanceMinor", &R::balanceMinor).or_default(),
    field("creditLimitMinor", &R::creditLimitMinor).or_default(),
    field("highBalanceMinor", &R::highBalanceMinor).or_default(),
    field("pastDueMinor", &R::pastDueMinor).or_default(),
    field("scheduledPaymentMinor", &R::scheduledPaymentMinor).or_default(),
    field("monthsReviewed", &R::monthsReviewed).or_default(),
    field("late30Count", &R::late30Count).or_default(), field("late60Count", &R::late60Count).or_default(),
    field("late90Count", &R::late90Count).or_default(), field("late120Count", &R::late120Count).or_default(),
    field("historyPattern", &R::historyPattern).or_default(),
    field("isCollection", &R::isCollection).or_default(), field("isChargeoff", &R::isChargeoff).or_default(),
    field("isDerogatory", &R::isDerogatory).or_default(),
    field("isMcaPosition", &R::isMcaPosition).or_default(), field("remarks", &R::remarks).or_default())

// `score` is the one number that may be none.
struct DealCreditReportFile {
  // The report's totals and its tradelines arrive side by side; no code here makes the sums agree.
  std::string fileId;
  std::string fileName;
  std::string jobId;
  std::optional<std::string> uploadedAt;
  std::string bureau;
  std::string reportType;
  std::string subjectName;
  // Optional so that a report without a score is not mistaken for a score of 0, which a defaulted
  // integer would show.
  std::optional<int64_t> score;
  std::string scoreSource;
  // Separate from `uploadedAt`; either of them can be none without the other.
  std::optional<std::string> pulledAt;
  std::string currency;
  int64_t totalBalanceMinor = 0;
  int64_t revolvingBalanceMinor = 0;
  int64_t totalCreditLimitMinor = 0;
  // One hundred basis points are one percent, so 3250 means 32.5%. It is read from the answer, not
  // computed from the balances and limits beside it.
  int64_t utilizationBps = 0;
  int64_t inquiryCount = 0;
  std::vector<DealCreditTradeline> tradelines;
};
// `score`, `uploadedAt` and `pulledAt` go without or_default because their type already has a way
// to say that there is no value.
VANTREL_RECORD(DealCreditReportFile, "DealCreditReportFile", field("fileId", &R::fileId),
               field("fileName", &R::fileName), field("jobId", &R::jobId).or_default(),
               field("uploadedAt", &R::uploadedAt), field("bureau", &R::bureau).or_default(),
               field("reportType", &R::reportType).or_default(),
               field("subjectName", &R::subjectName).or_default(), field("score", &R::score),
               field("scoreSource", &R::scoreSource).or_default(), field("pulledAt", &R::pulledAt),
               field("currency", &R::currency).or_default(),
               field("totalBalanceMinor", &R::totalBalanceMinor).or_default(),
               field("revolvingBalanceMinor", &R::revolvingBalanceMinor).or_default(),
               field("totalCreditLimitMinor", &R::totalCreditLimitMinor).or_default(),
               field("utilizationBps", &R::utilizationBps).or_default(),
               field("inquiryCount", &R::inquiryCount).or_default(),
               field("tradelines", &R::tradelines).or_default())

// An analysis answer as a list of files: the answer's `data` member when it is an object that has
// one, the whole answer otherwise, read as an array. A failure anywhere is
// "The {label} came back in a shape this app does not know: {reader's text}".
Result<std::vector<DealBankStatementFile>> read_bank_statements(const Json& answer);
Result<std::vector<DealTaxReturnFile>> read_tax_returns(const Json& answer);
Result<std::vector<DealCreditReportFile>> read_credit_reports(const Json& answer);

// Only declared here, with the body in analyses.cpp. It links for the three file records
// instantiated there; another type would compile against this line and then fail at link time.
template <class T>
Result<std::vector<T>> read_data_list(const Json& answer, std::string_view label);

}  // namespace vantrel::records

// Each record has a matching VANTREL_RECORD_INSTANTIATE in analyses.cpp. A new record needs a line
// in both places.
VANTREL_RECORD_EXTERN(vantrel::records::BankStatementPosition)
VANTREL_RECORD_EXTERN(vantrel::records::BankStatementPeriod)
VANTREL_RECORD_EXTERN(vantrel::records::BankStatementRollup)
VANTREL_RECORD_EXTERN(vantrel::records::DealBankStatementFile)
VANTREL_RECORD_EXTERN(vantrel::records::DealTaxReturnYear)
VANTREL_RECORD_EXTERN(vantrel::records::DealTaxReturnFile)
VANTREL_RECORD_EXTERN(vantrel::records::DealCreditReportFile)
VANTREL_RECORD_EXTERN(vantrel::records::DealCreditTradeline)
