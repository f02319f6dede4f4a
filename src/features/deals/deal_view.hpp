/*
 * Pairs each struct with a record declaration that maps its JSON keys to its members, in the order
 * they are listed. The deal conversion fills a Deal from a page row, and the page structs wrap
 * lists of deals or leads with a total and a next-page flag. Plain members start from an
 * initialiser or an empty value and optional ones start as null, so a partly filled record can
 * still be written. The lead page declares its record through a function template, since its lead
 * type is a parameter.
 */
#pragma once

// The deals area's records: the one shape in which a deal reaches the interface, and the deal and
// lead pages (the lead page is a template over the leads area's lead record until that area declares
// it). Written only;
// every key is always written, a field without a value as null and an empty list as []. Amounts and
// rates are the platform's floats, unscaled.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/deals/deal_parts.hpp"
#include "records/engine.hpp"

namespace vantrel::features::deals {

using records::ApprovalSummary;
using records::DealBanking;
using records::DealEconomics;
using records::DealFile;
using records::DealIntelligence;
using records::MerchantProfile;
using records::RiskSignal;

// A plain string means that absence is shown as an empty text; an optional means that it is shown
// as null. A new member must also be named in the record declaration below, or it will not be
// written.
struct Deal {
  std::string id;
  std::string name;
  std::string facilityNumber;
  std::string merchant;
  // Null when the merchant cell holds no reference or one with an empty id; the merchant label is
  // still shown in that case.
  std::optional<std::string> merchantId;
  std::string dealType;
  // Lower-case when it comes from deal_stage, which prefers the group label of the row's status,
  // then the stage cell, then "intake".
  std::string stage;
  // The raw status value, or "new" when the row has none.
  std::string status;
  std::optional<std::string> opener;
  std::optional<std::string> closer;
  // Filled from the same cell as `opener`, so on a deal built from a row the two are equal;
  // `closerId` follows `closer` in the same way.
  std::optional<std::string> openerId;
  std::optional<std::string> closerId;
  // This and the next three members are not set by the row conversion and stay null unless a
  // caller fills them.
  std::optional<std::string> originator;
  std::optional<std::string> originatorId;
  std::optional<std::string> processor;
  std::optional<std::string> processorId;
  std::optional<std::string> teamName;
  std::optional<std::string> teamId;
  std::optional<std::string> lenderId;
  std::optional<std::string> lender;
  // Not optional, so a row without a principal shows 0 and cannot be told from a real 0; the
  // amounts below keep null for that.
  double principal = 0;
  std::optional<double> approvedAmount;
  std::optional<double> fundedAmount;
  std::optional<double> paybackAmount;
  std::optional<double> paymentAmount;
  std::optional<double> factorRate;
  std::optional<double> buyRate;
  // Rounded from the "term_days" cell. It is independent of termMonths, and neither is worked out
  // from the other.
  std::optional<int64_t> termDays;
  // Rounded from the cell whose source is "term".
  std::optional<int64_t> termMonths;
  // Holds 0 to 255; a rounded cell outside that range gives null instead of a wrapped number.
  std::optional<uint8_t> position;
  std::optional<int64_t> creditScore;
  std::optional<double> avgMonthlyRevenue;
  std::optional<std::string> healthGrade;
  // Read from the cell whose source is "health", while the grade has a cell of its own.
  std::optional<double> healthScore;
  // From a row, one signal per label in the risk cell, in the cell's order and with the level
  // "info".
  std::vector<RiskSignal> riskSignals;
  // Left null by the row conversion, as are merchantProfile and intelligence further down.
  std::optional<ApprovalSummary> approvalSummary;
  std::optional<double> avgGrossRevenue;
  std::optional<double> debtServiceRatio;
  std::optional<std::string> outcome;
  std::optional<std::string> fundedAt;
  // False also when the conversion finds no set flag, so false does not prove that the row said
  // so.
  bool isGhost = false;
  std::optional<std::string> priority;
  // Starts empty, and the row conversion adds nothing to it.
  std::vector<std::string> tags;
  std::optional<std::string> repaymentStructure;
  std::optional<std::string> paymentFrequency;
  std::string contactPhone;
  std::string contactEmail;
  std::string notes;
  // Read from the cell whose source is "stage_entered" and kept as text without checking that it
  // is a date.
  std::optional<std::string> stageChangedAt;
  std::string created;
  std::string updated;
  std::optional<MerchantProfile> merchantProfile;
  std::optional<DealIntelligence> intelligence;
  // Both file lists are empty on a deal fresh from a row; the second holds free-form JSON beside
  // the typed records.
  std::vector<DealFile> files;
  std::vector<Json> filesRaw;
  DealBanking banking;
  DealEconomics economics;
  std::string useOfFunds;
  std::string followupNotes;
  std::optional<std::string> closedFollowupDate;
  bool interviewNeeded = false;
  std::optional<std::string> interviewDate;
  std::optional<std::string> outcomeReason;
  std::optional<std::string> outcomeAt;
  bool isPaidOff = false;
  std::optional<std::string> paidOffDate;
  std::string externalLink;
  std::optional<std::string> creditCommitteeStatus;
  std::optional<int64_t> existingPositionsCount;
  // The three group members are not taken from the row's cells and stay null after the conversion.
  std::optional<std::string> groupName;
  std::optional<std::string> groupColor;
  std::optional<std::string> groupId;
};
// The quoted keys are what the interface reads, so renaming one changes the output even when the
// member keeps its name.
VANTREL_RECORD(
    Deal, "Deal", field("id", &R::id), field("name", &R::name), field("facilityNumber", &R::facilityNumber),
    field("merchant", &R::merchant), field("merchantId", &R::merchantId), field("dealType", &R::dealType),
    field("stage", &R::stage), field("status", &R::status), field("opener", &R::opener),
    field("closer", &R::closer), field("openerId", &R::openerId), field("closerId", &R::closerId),
    field("originator", &R::originator), field("originatorId", &R::originatorId),
    field("processor", &R::processor), field("processorId", &R::processorId), field("teamName", &R::teamName),
    field("teamId", &R::teamId), field("lenderId", &R::lenderId), field("lender", &R::lender),
    field("principal", &R::principal), field("approvedAmount", &R::approvedAmount),
    field("fundedAmount", &R::fundedAmount), field("paybackAmount", &R::paybackAmount),
    field("paymentAmount", &R::paymentAmount), field("factorRate", &R::factorRate),
    field("buyRate", &R::buyRate), field("termDays", &R::termDays), field("termMonths", &R::termMonths),
    field("position", &R::position), field("creditScore", &R::creditScore),
    field("avgMonthlyRevenue", &R::avgMonthlyRevenue), field("healthGrade", &R::healthGrade),
    field("healthScore", &R::healthScore), field("riskSignals", &R::riskSignals),
    field("approvalSummary", &R::approvalSummary), field("avgGrossRevenue", &R::avgGrossRevenue),
    field("debtServiceRatio", &R::debtServiceRatio), field("outcome", &R::outcome),
    field("fundedAt", &R::fundedAt), field("isGhost", &R::isGhost), field("priority", &R::priority),
    field("tags", &R::tags), field("repaymentStructure", &R::repaymentStructure),
    field("paymentFrequency", &R::paymentFrequency), field("contactPhone", &R::contactPhone),
    field("contactEmail", &R::contactEmail), field("notes", &R::notes),
    field("stageChangedAt", &R::stageChangedAt), field("created", &R::created), field("updated", &R::updated),
    field("merchantProfile", &R::merchantProfile), field("intelligence", &R::intelligence),
    field("files", &R::files), field("filesRaw", &R::filesRaw), field("banking", &R::banking),
    field("economics", &R::economics), field("useOfFunds", &R::useOfFunds),
    field("followupNotes", &R::followupNotes), field("closedFollowupDate", &R::closedFollowupDate),
    field("interviewNeeded", &R::interviewNeeded), field("interviewDate", &R::interviewDate),
    field("outcomeReason", &R::outcomeReason), field("outcomeAt", &R::outcomeAt),
    field("isPaidOff", &R::isPaidOff), field("paidOffDate", &R::paidOffDate),
    field("externalLink", &R::externalLink), field("creditCommitteeStatus", &R::creditCommitteeStatus),
    field("existingPositionsCount", &R::existingPositionsCount), field("groupName", &R::groupName),
    field("groupColor", &R::groupColor), field("groupId", &R::groupId))

struct DealPage {
  // The deals of this page alone; `total` is a separate number and need not equal the size of this
  // list.
  std::vector<Deal> deals;
  int64_t total = 0;
  bool hasNext = false;
};
VANTREL_RECORD(DealPage, "DealPage", field("deals", &R::deals), field("total", &R::total),
               field("hasNext", &R::hasNext))

// A page of leads over whichever lead record the leads area writes.
template <class Lead>
struct LeadPage {
  std::vector<Lead> leads;
  int64_t total = 0;
  bool hasNext = false;
};
template <class Lead>
const auto& vantrel_record(const LeadPage<Lead>*) {
  using R = LeadPage<Lead>;
  using records::field;
  // Built on the first call for each lead type and then kept until the program ends, which is why
  // a reference can be returned. The function's pointer parameter is unnamed and never read: its
  // type alone selects the record.
  static const auto decl = records::make_record<R>("LeadPage", field("leads", &R::leads),
                                                   field("total", &R::total), field("hasNext", &R::hasNext));
  return decl;
}

// One status of the deals page as the status list shows it.
struct DealStatusDef {
  // The stored value that a row's status cell is compared with; `label` is a separate text.
  std::string value;
  std::string label;
  std::string color;
  std::string stage;
  std::string queue;
  // Zero unless set, so statuses left at the default tie with one another.
  int32_t displayOrder = 0;
  bool isSystem = false;
  bool isTerminal = false;
};
VANTREL_RECORD(DealStatusDef, "DealStatusDef", field("value", &R::value), field("label", &R::label),
               field("color", &R::color), field("stage", &R::stage), field("queue", &R::queue),
               field("displayOrder", &R::displayOrder), field("isSystem", &R::isSystem),
               field("isTerminal", &R::isTerminal))

}  // namespace vantrel::features::deals
