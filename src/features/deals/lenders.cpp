/*
 * Turns the rows of the lenders page into Lender records by looking up cells under their column
 * source names. Both row forms, a DefinitionRow and an entry of a ListedRows, are first reduced to
 * values by source and then pass through lender_from_values, so the mapping from source name to
 * member lives in one place. lenders_from_rows adds the active filter on top, using the status
 * that the mapping produced.
 */
#include "features/deals/lenders.hpp"

#include "core/text.hpp"
#include "features/deals/listed_rows.hpp"
#include "features/deals/row_cells.hpp"

// Each line matches a VANTREL_RECORD_EXTERN line in the header; a record type added there needs
// its partner here.
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::LenderContacts)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::LenderCriteria)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::LenderTerms)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::LenderDocuments)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::LenderPerformance)
VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::Lender)

namespace vantrel::features::deals {

Lender lender_from_row(const records::BoardDefinition& definition, const records::DefinitionRow& row) {
  return lender_from_values(row.id, row_values_by_source(definition.columns, row));
}

Lender lender_from_values(std::string id, const RowValues& v) {
  // The helpers differ in how they show a missing cell: text falls back to "", number and whole
  // stay empty optionals, and flag yields a plain bool. Choosing another helper for a member
  // therefore changes what its readers see for an empty cell.
  auto text = [&](std::string_view key) { return cell_text(v, key).value_or(""); };
  auto number = [&](std::string_view key) { return cell_number(v, key); };
  auto whole = [&](std::string_view key) { return cell_rounded(v, key); };
  auto flag = [&](std::string_view key) { return cell_flag(v, key); };

  Lender l;
  // The id is a by-value parameter, so it can be moved out; it is not read again below.
  l.id = std::move(id);
  l.name = text("name");
  l.legalName = text("legal_name");
  l.lenderType = text("lender_type");
  l.ratingClass = text("rating_class");
  l.status = text("status");
  l.recordStatus = text("record_status");
  l.statusReason = text("status_reason");
  l.preferred = flag("preferred");
  l.priorityRank = whole("priority_rank");
  l.priority = text("priority");
  l.sendPriority = text("send_priority");
  // The two dates bypass the text helper to keep the difference between no value and a text, so a
  // missing date is written as null instead of "".
  l.relationshipStartedAt = cell_text(v, "relationship_started");
  l.followUpDate = cell_text(v, "follow_up");
  l.portalUrl = text("portal_url");
  l.epaCalcUrl = text("epa_calc_url");
  l.locInfo = text("loc_info");
  l.notes = text("notes");
  l.approvalHint = text("approval_hint");
  l.tags = cell_list(v, "tags");
  l.products = cell_list(v, "products");
  l.updated = text("updated");

  auto& c = l.contacts;
  c.primaryName = text("contact");
  c.primaryEmail = text("contact_email");
  c.primaryPhone = text("contact_phone");
  c.primaryTitle = text("contact_title");
  c.mobilePhone = text("mobile_phone");
  c.closingEmail = text("closing_email");
  c.secondaryName = text("secondary_contact");
  c.secondaryEmail = text("secondary_email");
  c.secondaryPhone = text("secondary_phone");
  c.submissionEmail = text("submission_email");
  c.submissionPhone = text("submission_phone");

  auto& k = l.criteria;
  k.minCreditScore = whole("min_credit_score");
  k.maxCreditScore = whole("max_credit_score");
  k.minFico = whole("min_fico");
  k.maxMonthlyRevenue = number("max_revenue");
  k.minDailyBalance = number("min_daily_balance");
  k.minAvgDailyBalance = number("min_avg_daily_balance");
  k.minMonthlyDeposits = number("min_monthly_deposits");
  // Kept as text, unlike the limits around it, so a cell that holds more than a number survives.
  // Comparing it needs parsing first.
  k.maxNegativeDays = text("max_negative_days");
  k.maxPositions = whole("max_positions");
  k.positionsAccepted = text("positions");
  k.programLimitations = text("program_limitations");
  k.acceptsBankruptcies = flag("accepts_bankruptcies");
  k.bankruptcyAgeMonths = whole("bankruptcy_age_months");
  k.acceptsTaxLiens = flag("accepts_tax_liens");
  k.acceptsDefaults = flag("accepts_defaults");
  k.restrictedIndustries = cell_list(v, "restricted_industries");
  k.restrictedStates = cell_list(v, "restricted_states");

  auto& t = l.terms;
  t.minFundingAmount = number("min_funding");
  t.maxFundingAmount = number("max_funding");
  t.factorRateMax = number("factor_rate_max");
  t.termMonthsMin = whole("term_months_min");
  t.termMonthsMax = whole("term_months_max");
  t.maxTermMonths = whole("max_term_months");
  t.originationFeePct = number("origination_fee_pct");
  t.originationFee = text("origination_fee");
  t.defaultCommissionPct = number("commission");

  l.documents.requiresBankStatementsWithContracts = flag("requires_bank_statements_with_contracts");
  l.documents.fullDocsNeeded = flag("full_docs_needed");
  l.documents.minPdfCount = whole("min_pdf_count");

  auto& p = l.performance;
  // Totals fall back to 0 while the averages and the rate stay empty. A lender without performance
  // cells thus shows 0 submitted and 0 funded, but a null approvalRate rather than a rate of 0.
  p.dealsSubmitted = whole("submitted").value_or(0);
  p.dealsFunded = whole("funded").value_or(0);
  p.fundedAmount = number("funded_amount").value_or(0);
  p.avgApprovalDays = number("avg_approval_days");
  p.avgFundingDays = number("avg_funding_days");
  p.approvalRate = number("approval_rate");
  return l;
}

bool lender_is_active(std::string_view status) {
  const auto form = text::stage_form(status);
  // A row without a status cell reaches this as "" and counts as active, so lenders stay listed
  // until some other status is set. "Paused" becomes "paused", matches neither test and gives
  // false.
  return form.empty() || form == "active";
}

std::vector<Lender> lenders_from_rows(const records::BoardDefinition& definition, const ListedRows& rows,
                                      bool include_inactive) {
  std::vector<Lender> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The index must be below rows.size(), since values() does not check it. The whole record is
    // built before the filter because the status is found through the column mapping. The Lender
    // owns its strings, so the result outlives `rows`.
    Lender lender = lender_from_values(rows.id(i), rows.values(i, definition.columns));
    // For statuses "Active", "" and "Closed", the first two are kept, or all three with
    // include_inactive. The move comes after the status has been read.
    if (include_inactive || lender_is_active(lender.status)) out.push_back(std::move(lender));
  }
  return out;
}

const records::BoardDefinition* find_lenders_definition(const std::vector<records::BoardDefinition>& definitions) {
  // The first match wins if the key occurs twice. Iterating by reference is essential, as the
  // address of a loop copy would dangle once returned.
  for (const auto& definition : definitions)
    if (definition.key == "lenders") return &definition;
  return nullptr;
}

}  // namespace vantrel::features::deals
