/*
 * Describes a lender as nested JSON records and offers the functions that build and filter them.
 * Lender holds its contacts, criteria, terms, documents and performance as separate registered
 * records, so each becomes an object of its own in the output. Values come from a row either
 * singly, through lender_from_row or lender_from_values, or as a whole listing through
 * lenders_from_rows, which applies lender_is_active. A plain string or bool cannot show that a
 * cell was missing, whereas an optional member can.
 */
#pragma once

// A lender of the workspace's directory as a row of its lenders page (the definition keyed
// "lenders"), and which rows the directory lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/deals/row_cells.hpp"
#include "records/definitions.hpp"
#include "records/engine.hpp"
#include "records/rows.hpp"

namespace vantrel::features::deals {

// A forward declaration is enough because ListedRows is used here only by reference. Code that
// calls its members, as lenders.cpp does, has to include listed_rows.hpp.
class ListedRows;

// All members are plain strings, so a contact detail the row lacks is "" and not null. primaryName
// is filled from the column source "contact" and secondaryName from "secondary_contact".
struct LenderContacts {
  std::string primaryName;
  std::string primaryEmail;
  std::string primaryPhone;
  std::string primaryTitle;
  std::string mobilePhone;
  std::string closingEmail;
  std::string secondaryName;
  std::string secondaryEmail;
  std::string secondaryPhone;
  std::string submissionEmail;
  std::string submissionPhone;
};
// The registration comes after the struct because it takes pointers to its members. The quoted
// keys are the names in the JSON and are separate from the column sources, such as
// "contact_email", that lender_from_values looks up.
VANTREL_RECORD(LenderContacts, "LenderContacts", field("primaryName", &R::primaryName),
               field("primaryEmail", &R::primaryEmail), field("primaryPhone", &R::primaryPhone),
               field("primaryTitle", &R::primaryTitle), field("mobilePhone", &R::mobilePhone),
               field("closingEmail", &R::closingEmail), field("secondaryName", &R::secondaryName),
               field("secondaryEmail", &R::secondaryEmail), field("secondaryPhone", &R::secondaryPhone),
               field("submissionEmail", &R::submissionEmail), field("submissionPhone", &R::submissionPhone))

struct LenderCriteria {
  // The numeric limits are optional so that a missing limit stays apart from a limit of 0. Test
  // for a value before comparing: an empty std::optional orders below any number, so `score <
  // maxCreditScore` would be false for every score when no maximum is given.
  std::optional<int64_t> minCreditScore;
  std::optional<int64_t> maxCreditScore;
  // Filled from its own column source "min_fico", apart from "min_credit_score". The two are not
  // reconciled, so a row may carry one, both or neither.
  std::optional<int64_t> minFico;
  std::optional<int64_t> minTimeInBusinessMonths;
  std::optional<double> minMonthlyRevenue;
  std::optional<double> maxMonthlyRevenue;
  std::optional<double> minDailyBalance;
  std::optional<double> minAvgDailyBalance;
  std::optional<double> minMonthlyDeposits;
  std::string maxNegativeDays;
  std::optional<int64_t> maxPositions;
  // Free text from the source "positions", next to the whole number from "max_positions". Neither
  // is derived from the other.
  std::string positionsAccepted;
  std::string programLimitations;
  // False covers both a stated refusal and a cell that was not filled in, since a bool has no room
  // for unknown. The same holds for the tax lien and default flags below.
  bool acceptsBankruptcies = false;
  std::optional<int64_t> bankruptcyAgeMonths;
  bool acceptsTaxLiens = false;
  bool acceptsDefaults = false;
  // Lists of text as the row gives them; an empty list means that no restriction was recorded.
  std::vector<std::string> restrictedIndustries;
  std::vector<std::string> restrictedStates;
};
VANTREL_RECORD(LenderCriteria, "LenderCriteria", field("minCreditScore", &R::minCreditScore),
               field("maxCreditScore", &R::maxCreditScore), field("minFico", &R::minFico),
               field("minTimeInBusinessMonths", &R::minTimeInBusinessMonths),
               field("minMonthlyRevenue", &R::minMonthlyRevenue), field("maxMonthlyRevenue", &R::maxMonthlyRevenue),
               field("minDailyBalance", &R::minDailyBalance), field("minAvgDailyBalance", &R::minAvgDailyBalance),
               field("minMonthlyDeposits", &R::minMonthlyDeposits), field("maxNegativeDays", &R::maxNegativeDays),
               field("maxPositions", &R::maxPositions), field("positionsAccepted", &R::positionsAccepted),
               field("programLimitations", &R::programLimitations),
               field("acceptsBankruptcies", &R::acceptsBankruptcies),
               field("bankruptcyAgeMonths", &R::bankruptcyAgeMonths), field("acceptsTaxLiens", &R::acceptsTaxLiens),
               field("acceptsDefaults", &R::acceptsDefaults),
               field("restrictedIndustries", &R::restrictedIndustries),
               field("restrictedStates", &R::restrictedStates))

struct LenderTerms {
  std::optional<double> minFundingAmount;
  std::optional<double> maxFundingAmount;
  std::optional<double> factorRateMin;
  std::optional<double> factorRateMax;
  // termMonthsMin, termMonthsMax and maxTermMonths come from three different columns and are
  // passed on side by side. A row with 12 in "term_months_max" and 18 in "max_term_months" yields
  // both numbers unchanged, so the reader has to decide which one counts.
  std::optional<int64_t> termMonthsMin;
  std::optional<int64_t> termMonthsMax;
  std::optional<int64_t> maxTermMonths;
  // The percentage is a number from "origination_fee_pct", while originationFee is the text of a
  // separate column, "origination_fee". Filling one does not fill the other.
  std::optional<double> originationFeePct;
  std::string originationFee;
  std::optional<double> defaultCommissionPct;
};
VANTREL_RECORD(LenderTerms, "LenderTerms", field("minFundingAmount", &R::minFundingAmount),
               field("maxFundingAmount", &R::maxFundingAmount), field("factorRateMin", &R::factorRateMin),
               field("factorRateMax", &R::factorRateMax), field("termMonthsMin", &R::termMonthsMin),
               field("termMonthsMax", &R::termMonthsMax), field("maxTermMonths", &R::maxTermMonths),
               field("originationFeePct", &R::originationFeePct), field("originationFee", &R::originationFee),
               field("defaultCommissionPct", &R::defaultCommissionPct))

struct LenderDocuments {
  bool requiresBankStatementsWithContracts = false;
  bool fullDocsNeeded = false;
  // Null when the row gives no count, which a caller can tell from a stated minimum of 0.
  std::optional<int64_t> minPdfCount;
};
VANTREL_RECORD(LenderDocuments, "LenderDocuments",
               field("requiresBankStatementsWithContracts", &R::requiresBankStatementsWithContracts),
               field("fullDocsNeeded", &R::fullDocsNeeded), field("minPdfCount", &R::minPdfCount))

struct LenderPerformance {
  // The counts and the funded amount start at 0 and also read 0 when the row has no cell for them.
  // The averages and the rate below are optional, because an average of 0 days would be a claim
  // and not a gap.
  int64_t dealsSubmitted = 0;
  int64_t dealsFunded = 0;
  double fundedAmount = 0;
  std::optional<double> avgApprovalDays;
  std::optional<double> avgFundingDays;
  std::optional<double> approvalRate;
};
VANTREL_RECORD(LenderPerformance, "LenderPerformance", field("dealsSubmitted", &R::dealsSubmitted),
               field("dealsFunded", &R::dealsFunded), field("fundedAmount", &R::fundedAmount),
               field("avgApprovalDays", &R::avgApprovalDays), field("avgFundingDays", &R::avgFundingDays),
               field("approvalRate", &R::approvalRate))

struct Lender {
  std::string id;
  std::string name;
  std::string legalName;
  std::string lenderType;
  std::string ratingClass;
  // Decides whether the lender is listed by default, through lender_is_active. recordStatus is a
  // separate column and plays no part in that filter.
  std::string status;
  std::string recordStatus;
  std::string statusReason;
  bool preferred = false;
  // A whole number that may be absent, so sorting by it needs a rule for lenders without a rank.
  // priority and sendPriority are separate text columns.
  std::optional<int64_t> priorityRank;
  std::string priority;
  std::string sendPriority;
  // Optional text, unlike the plain strings around it, so a missing date is written as null. The
  // text is not parsed or checked as a date.
  std::optional<std::string> relationshipStartedAt;
  std::optional<std::string> followUpDate;
  std::string brokerId;
  std::string portalUrl;
  bool apiKeySet = false;
  std::string epaCalcUrl;
  std::string locInfo;
  std::string notes;
  std::string approvalHint;
  std::vector<std::string> tags;
  LenderContacts contacts;
  std::vector<std::string> products;
  // Nested by value, so the five part records must be complete types before Lender, and a copy of
  // a Lender copies all of them.
  LenderCriteria criteria;
  LenderTerms terms;
  LenderDocuments documents;
  LenderPerformance performance;
  std::string created;
  std::string updated;
};
VANTREL_RECORD(Lender, "Lender", field("id", &R::id), field("name", &R::name), field("legalName", &R::legalName),
               field("lenderType", &R::lenderType), field("ratingClass", &R::ratingClass),
               field("status", &R::status), field("recordStatus", &R::recordStatus),
               field("statusReason", &R::statusReason), field("preferred", &R::preferred),
               field("priorityRank", &R::priorityRank), field("priority", &R::priority),
               field("sendPriority", &R::sendPriority), field("relationshipStartedAt", &R::relationshipStartedAt),
               field("followUpDate", &R::followUpDate), field("brokerId", &R::brokerId),
               field("portalUrl", &R::portalUrl), field("apiKeySet", &R::apiKeySet),
               field("epaCalcUrl", &R::epaCalcUrl), field("locInfo", &R::locInfo), field("notes", &R::notes),
               field("approvalHint", &R::approvalHint), field("tags", &R::tags), field("contacts", &R::contacts),
               field("products", &R::products), field("criteria", &R::criteria), field("terms", &R::terms),
               field("documents", &R::documents), field("performance", &R::performance),
               field("created", &R::created), field("updated", &R::updated))

Lender lender_from_row(const records::BoardDefinition& definition, const records::DefinitionRow& row);
// The same from the row's id and its values by column source (row_values_by_source).
Lender lender_from_values(std::string id, const RowValues& values);

// An empty status or "active", trimmed and lower-cased.
bool lender_is_active(std::string_view status);

// Every row as a Lender, in order; without `include_inactive` only the active ones.
std::vector<Lender> lenders_from_rows(const records::BoardDefinition& definition, const ListedRows& rows,
                                      bool include_inactive);

// Returns a pointer into the given vector, or null when no definition has the key "lenders". The
// pointer is not owned and lasts no longer than that element, so do not pass a temporary vector
// and keep the result.
const records::BoardDefinition* find_lenders_definition(const std::vector<records::BoardDefinition>& definitions);

}  // namespace vantrel::features::deals

// Each line has its VANTREL_RECORD_INSTANTIATE partner in lenders.cpp. Add or remove the two
// together.
VANTREL_RECORD_EXTERN(vantrel::features::deals::LenderContacts)
VANTREL_RECORD_EXTERN(vantrel::features::deals::LenderCriteria)
VANTREL_RECORD_EXTERN(vantrel::features::deals::LenderTerms)
VANTREL_RECORD_EXTERN(vantrel::features::deals::LenderDocuments)
VANTREL_RECORD_EXTERN(vantrel::features::deals::LenderPerformance)
VANTREL_RECORD_EXTERN(vantrel::features::deals::Lender)
