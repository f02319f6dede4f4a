/*
 * Pairs plain structs with registrations that map their members to JSON keys, so the record engine
 * can write them without hand-made code for each type. The smaller rows are gathered by value in
 * DealDetail, beside the statistics and some bare counts and flags. Two converters at the end
 * supply two of the rows: one turns a servicing JSON object into a DealSchedule, the other turns a
 * CRM task into a DealTask. The structs compute and check nothing themselves, so totals, counts
 * and flags are as right as the code that sets them.
 */
#pragma once

// The records of a deal's detail page: its statistics, the bundle of everything known about it, and
// the lists the page also loads on their own. Written only; every key is always written, an optional
// without a value and a number that is not finite as null, an empty list as [].

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "features/deals/deal_reads.hpp"
#include "records/engine.hpp"
#include "records/offers.hpp"

namespace vantrel::features::deals {

// The members are plain values, not optionals, so a figure that was not set is written as 0 or
// false and looks the same as a real zero. The initialisers matter: without them a local DealStats
// declared without braces would hold indeterminate numbers.
struct DealStats {
  int64_t daysInPipeline = 0;
  int64_t daysInCurrentStage = 0;
  int64_t totalSubmissions = 0;
  int64_t openTasks = 0;
  int64_t activeThreads = 0;
  double totalFunded = 0;
  double totalCollected = 0;
  double totalOutstanding = 0;
  bool isDelinquent = false;
  int64_t bankStatementCount = 0;
  int64_t creditReportCount = 0;
  int64_t taxReturnCount = 0;
  int64_t businessResearchCount = 0;
};
// R stands for the record type being registered, and the quoted text is the JSON key. Renaming a
// member leaves the key as it was, while editing the quoted text changes what readers of the JSON
// see. A new member needs its own field entry to be written.
VANTREL_RECORD(DealStats, "DealStats", field("daysInPipeline", &R::daysInPipeline),
               field("daysInCurrentStage", &R::daysInCurrentStage), field("totalSubmissions", &R::totalSubmissions),
               field("openTasks", &R::openTasks), field("activeThreads", &R::activeThreads),
               field("totalFunded", &R::totalFunded), field("totalCollected", &R::totalCollected),
               field("totalOutstanding", &R::totalOutstanding), field("isDelinquent", &R::isDelinquent),
               field("bankStatementCount", &R::bankStatementCount),
               field("creditReportCount", &R::creditReportCount), field("taxReturnCount", &R::taxReturnCount),
               field("businessResearchCount", &R::businessResearchCount))

struct DealTaxReturn {
  std::string id;
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> profitabilitySummary;
  // Plain rather than optional, so 0 covers both no years and an unknown number of years, unlike
  // tradelineCount in DealCreditReport, which can be null.
  int64_t yearCount = 0;
  std::optional<std::string> updated;
};
VANTREL_RECORD(DealTaxReturn, "DealTaxReturn", field("id", &R::id), field("name", &R::name),
               field("status", &R::status), field("profitabilitySummary", &R::profitabilitySummary),
               field("yearCount", &R::yearCount), field("updated", &R::updated))

struct DealCreditReport {
  std::string id;
  std::string name;
  std::optional<std::string> bureau;
  // An applicantScore of 700 with coApplicantScore unset is written as 700 and null, so a missing
  // score is not mistaken for a score of 0.
  std::optional<int64_t> applicantScore;
  std::optional<int64_t> coApplicantScore;
  std::optional<int64_t> tradelineCount;
  std::optional<double> totalBalance;
  std::optional<double> utilization;
  // A bool has no third state: false stands both for a report without an alert and for one where
  // the flag was not set.
  bool fraudAlert = false;
  std::optional<std::string> pullDate;
  std::optional<std::string> updated;
};
VANTREL_RECORD(DealCreditReport, "DealCreditReport", field("id", &R::id), field("name", &R::name),
               field("bureau", &R::bureau), field("applicantScore", &R::applicantScore),
               field("coApplicantScore", &R::coApplicantScore), field("tradelineCount", &R::tradelineCount),
               field("totalBalance", &R::totalBalance), field("utilization", &R::utilization),
               field("fraudAlert", &R::fraudAlert), field("pullDate", &R::pullDate), field("updated", &R::updated))

struct DealSchedule {
  std::string id;
  std::string label;
  std::string status;
  // The amounts are optional because the servicing object may lack them. Null says that no usable
  // amount was given, while 0 is an amount in its own right.
  std::optional<double> fundedAmount;
  std::optional<double> totalPayback;
  std::optional<double> paymentAmount;
  std::optional<std::string> paymentFrequency;
  std::optional<double> totalCollected;
  std::optional<double> totalOutstanding;
  std::optional<double> currentBalance;
  std::optional<double> totalMissed;
  // If this is set from 0.0 / 0.0 it holds NaN, which goes out as null just like an empty
  // optional, so a reader of the JSON cannot tell the two apart.
  std::optional<double> collectionRate;
  // The three payment counts are stored independently and the record does not derive one from the
  // others. With 3 made, 10 in total and no remaining count set, the remaining count is written as
  // null, not as 7.
  std::optional<int64_t> paymentsMade;
  std::optional<int64_t> paymentsRemaining;
  std::optional<int64_t> totalPayments;
  // The default makes a schedule without this flag read as not delinquent, while daysDelinquent
  // and consecutiveMissed can still say null for unknown.
  bool isDelinquent = false;
  std::optional<int64_t> daysDelinquent;
  std::optional<int64_t> consecutiveMissed;
  std::optional<std::string> startDate;
  std::optional<std::string> expectedEndDate;
  std::optional<std::string> nextPaymentDate;
  std::optional<std::string> updated;
};
VANTREL_RECORD(DealSchedule, "DealSchedule", field("id", &R::id), field("label", &R::label),
               field("status", &R::status), field("fundedAmount", &R::fundedAmount),
               field("totalPayback", &R::totalPayback), field("paymentAmount", &R::paymentAmount),
               field("paymentFrequency", &R::paymentFrequency), field("totalCollected", &R::totalCollected),
               field("totalOutstanding", &R::totalOutstanding), field("currentBalance", &R::currentBalance),
               field("totalMissed", &R::totalMissed), field("collectionRate", &R::collectionRate),
               field("paymentsMade", &R::paymentsMade), field("paymentsRemaining", &R::paymentsRemaining),
               field("totalPayments", &R::totalPayments), field("isDelinquent", &R::isDelinquent),
               field("daysDelinquent", &R::daysDelinquent), field("consecutiveMissed", &R::consecutiveMissed),
               field("startDate", &R::startDate), field("expectedEndDate", &R::expectedEndDate),
               field("nextPaymentDate", &R::nextPaymentDate), field("updated", &R::updated))

struct DealTask {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> taskType;
  std::string status;
  std::optional<std::string> priority;
  std::vector<std::string> tags;
  std::optional<std::string> createdByType;
  // Times are carried as text, so their format is not checked here. Nothing in the struct ties
  // completedAt to status either; whoever sets one has to keep the other in step.
  std::optional<std::string> dueAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> updated;
};
VANTREL_RECORD(DealTask, "DealTask", field("id", &R::id), field("title", &R::title),
               field("description", &R::description), field("taskType", &R::taskType), field("status", &R::status),
               field("priority", &R::priority), field("tags", &R::tags), field("createdByType", &R::createdByType),
               field("dueAt", &R::dueAt), field("completedAt", &R::completedAt), field("updated", &R::updated))

struct DealBankStatement {
  std::string id;
  std::string name;
  std::optional<std::string> status;
  // The count is whole, but the averages are doubles because a mean can fall between whole
  // numbers: 5 items over 2 statements is 2.5.
  std::optional<int64_t> statementCount;
  std::optional<double> avgGrossRevenue;
  std::optional<double> avgDailyBalance;
  std::optional<double> avgNsfCount;
  std::optional<double> avgDepositCount;
  std::optional<double> debtServiceRatio;
  std::optional<std::string> fraudSummary;
  std::optional<std::string> updated;
  // Holds arbitrary JSON values by name, written as an object under the key "extra" rather than
  // mixed in with the named members. Being a std::map, it keeps one value per name and iterates in
  // name order.
  std::map<std::string, Json> extra;
};
VANTREL_RECORD(DealBankStatement, "DealBankStatement", field("id", &R::id), field("name", &R::name),
               field("status", &R::status), field("statementCount", &R::statementCount),
               field("avgGrossRevenue", &R::avgGrossRevenue), field("avgDailyBalance", &R::avgDailyBalance),
               field("avgNsfCount", &R::avgNsfCount), field("avgDepositCount", &R::avgDepositCount),
               field("debtServiceRatio", &R::debtServiceRatio), field("fraudSummary", &R::fraudSummary),
               field("updated", &R::updated), field("extra", &R::extra))

struct DealDetail {
  // Held by value, so DealStats has to be a complete type before this point. Copying a DealDetail
  // also copies its lists, which makes moving it the cheaper choice.
  DealStats stats;
  std::vector<DealSubmission> submissions;
  std::vector<records::DealOffer> offers;
  std::vector<records::DealContract> contracts;
  std::vector<DealSchedule> schedules;
  std::vector<DealTask> tasks;
  std::vector<DealBankStatement> bankStatements;
  std::vector<DealTaxReturn> taxReturns;
  std::vector<DealCreditReport> creditReports;
  std::vector<DealActivity> activity;
  // These totals carry numbers without the rows behind them. They are unsigned, unlike the signed
  // counts in DealStats: subtracting 3 from a count of 2 wraps to a huge value instead of giving
  // -1.
  uint64_t leadCount = 0;
  uint64_t fundingCount = 0;
  uint64_t obligationCount = 0;
  uint64_t threadCount = 0;
  uint64_t cashFlowCount = 0;
  uint64_t decisionCount = 0;
  // DealStats has a signed member of the same name, and both are written, one inside "stats" and
  // one beside it. Nothing here keeps the two equal.
  uint64_t businessResearchCount = 0;
  bool hasRiskProfile = false;
  bool hasCreditMemo = false;
  bool hasGhostAgreement = false;
};
VANTREL_RECORD(DealDetail, "DealDetail", field("stats", &R::stats), field("submissions", &R::submissions),
               field("offers", &R::offers), field("contracts", &R::contracts), field("schedules", &R::schedules),
               field("tasks", &R::tasks), field("bankStatements", &R::bankStatements),
               field("taxReturns", &R::taxReturns), field("creditReports", &R::creditReports),
               field("activity", &R::activity), field("leadCount", &R::leadCount),
               field("fundingCount", &R::fundingCount), field("obligationCount", &R::obligationCount),
               field("threadCount", &R::threadCount), field("cashFlowCount", &R::cashFlowCount),
               field("decisionCount", &R::decisionCount), field("businessResearchCount", &R::businessResearchCount),
               field("hasRiskProfile", &R::hasRiskProfile), field("hasCreditMemo", &R::hasCreditMemo),
               field("hasGhostAgreement", &R::hasGhostAgreement))

// One payment-schedule object of the servicing answer (camelCase keys) as a DealSchedule. Never fails:
// a missing or malformed member gets its default.
DealSchedule deal_schedule_from_json(const Json& schedule);

// One CRM task of a deal as the interface lists it.
DealTask deal_task_from_crm(records::ServerTask task);

}  // namespace vantrel::features::deals

// These lines stand after the namespace has closed, so they spell out the full type names. A
// record type added above needs its own line here to be treated like the others.
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealStats)
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealTaxReturn)
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealCreditReport)
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealSchedule)
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealTask)
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealBankStatement)
VANTREL_RECORD_EXTERN(vantrel::features::deals::DealDetail)
