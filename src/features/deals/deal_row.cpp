/*
 * Turns a row of the Deals page into a Deal and answers small questions about deal ids, dates,
 * tones and open items. A fetch checks the id, then loads the page definition, then the row, and
 * stops at the first failure. The row's cells are then gathered by column source and read one by
 * one into the Deal, with the definition consulted for the stage alone. Conversion itself reports
 * no error: a cell without a usable value becomes null, an empty text, zero or a named default,
 * depending on the field. Nothing is cached between calls.
 */
#include "features/deals/deal_row.hpp"

#include <fmt/format.h>

#include "api/relay.hpp"
#include "core/json/value_reader.hpp"
#include "core/text.hpp"
#include "features/deals/row_cells.hpp"
#include "features/definitions/definitions.hpp"

namespace vantrel::features::deals {

namespace {

// An empty id inside a present reference counts as no id, so the interface gets null instead of a
// blank link target.
std::optional<std::string> ref_id(const std::optional<RefCell>& ref) {
  if (!ref) return std::nullopt;
  return non_empty(ref->id);
}

// Unlike ref_id this keeps an empty label as it is: null here means that the whole reference is
// absent.
std::optional<std::string> ref_label(const std::optional<RefCell>& ref) {
  if (!ref) return std::nullopt;
  return ref->label;
}

std::string label_or_empty(const std::optional<RefCell>& ref) {
  return ref ? ref->label : std::string();
}

// The range is checked before the cast, because narrowing would wrap: 256 would become position 0.
// Here 256 and -1 both give no value, while 0 and 255 are kept.
std::optional<uint8_t> position_of(std::optional<int64_t> rounded) {
  if (!rounded || *rounded < 0 || *rounded > 255) return std::nullopt;
  return static_cast<uint8_t>(*rounded);
}

}  // namespace

std::string deal_stage(const records::BoardDefinition& definition, std::string_view status,
                       const std::optional<std::string>& stage_cell) {
  // The comparison is exact, so a status that differs in case or spacing does not match and falls
  // through to the stage cell.
  for (const auto& page_status : definition.statuses) {
    if (page_status.value != status) continue;
    auto stage = text::stage_form(page_status.groupLabel);
    if (!stage.empty()) return stage;
    break;  // the first match decides, even with a blank group label
  }
  if (stage_cell) return text::lower_case(*stage_cell);
  return "intake";
}

Deal deal_from_row(const records::BoardDefinition& definition, const records::DefinitionRow& row) {
  return deal_from_values(definition, row.id, row_values_by_source(definition.columns, row));
}

std::string deal_name(const RowValues& values) {
  return cell_text(values, "name").value_or("");
}
std::string deal_merchant(const RowValues& values) {
  return label_or_empty(cell_ref(values, "merchant"));
}

// Takes the id by value and moves it in; the cells are only read. Members with no matching cell
// here (originator, processor, approvalSummary, tags, merchantProfile, intelligence, files,
// filesRaw, creditCommitteeStatus and the group fields) keep their defaults for the caller to
// fill.
Deal deal_from_values(const records::BoardDefinition& definition, std::string id, const RowValues& v) {
  auto text = [&](std::string_view key) { return cell_text(v, key); };
  auto text_or_empty = [&](std::string_view key) { return cell_text(v, key).value_or(""); };
  auto number = [&](std::string_view key) { return cell_number(v, key); };

  Deal d;
  d.id = std::move(id);
  d.name = deal_name(v);
  d.facilityNumber = text_or_empty("facility_number");
  // Read once for both label and id. The label must stay the same as deal_merchant gives, since
  // listings filter on that function before building deals.
  const auto merchant = cell_ref(v, "merchant");
  d.merchant = label_or_empty(merchant);
  d.merchantId = ref_id(merchant);
  d.dealType = text_or_empty("deal_type");
  const auto status = text("status");
  // The stage is looked up with the raw status, empty when absent, and not with the "new" default
  // set below. A row without a status can therefore show status "new" while its stage comes from
  // the stage cell or is "intake".
  d.stage = deal_stage(definition, status.value_or(""), text("stage"));
  d.status = status.value_or("new");
  d.opener = text("opener");
  d.closer = text("closer");
  // The opener and closer cells hold one text each, which serves as both the shown value and the
  // id.
  d.openerId = d.opener;
  d.closerId = d.closer;
  const auto team = cell_ref(v, "team");
  d.teamName = ref_label(team);
  d.teamId = ref_id(team);
  const auto lender = cell_ref(v, "lender");
  d.lenderId = ref_id(lender);
  d.lender = ref_label(lender);
  d.principal = number("principal").value_or(0);
  d.approvedAmount = number("approved_amount");
  d.fundedAmount = number("funded_amount");
  d.paybackAmount = number("payback_amount");
  d.paymentAmount = number("payment_amount");
  d.factorRate = number("factor_rate");
  d.buyRate = number("buy_rate");
  d.termDays = cell_rounded(v, "term_days");
  d.termMonths = cell_rounded(v, "term");
  // Rounded first, then range-checked, so the check sees the whole number that will be stored.
  d.position = position_of(cell_rounded(v, "position"));
  d.creditScore = cell_rounded(v, "credit_score");
  d.avgMonthlyRevenue = number("avg_monthly_revenue");
  d.healthGrade = text("health_grade");
  d.healthScore = number("health");
  // The cell carries bare labels, so each signal gets the level "info" and no third value. The
  // labels are moved out of the temporary list.
  for (auto& label : cell_list(v, "risk_signals"))
    d.riskSignals.push_back(records::RiskSignal{"info", std::move(label), std::nullopt});
  d.avgGrossRevenue = number("avg_gross_revenue");
  d.debtServiceRatio = number("debt_service_ratio");
  d.outcome = text("outcome");
  d.fundedAt = text("funded_at");
  d.isGhost = cell_flag(v, "is_ghost_deal");
  d.priority = text("priority");
  d.repaymentStructure = text("repayment_structure");
  d.paymentFrequency = text("payment_frequency");
  d.contactPhone = text_or_empty("contact_phone");
  d.contactEmail = text_or_empty("contact_email");
  d.notes = text_or_empty("notes");
  d.stageChangedAt = text("stage_entered");
  d.created = text_or_empty("created");
  d.updated = text_or_empty("updated");
  d.banking.bankName = text_or_empty("bank_name");
  d.banking.verified = cell_flag(v, "bank_verified");
  d.banking.avgDailyBalance = number("avg_daily_balance");
  d.banking.nsfCount90 = cell_integer(v, "nsf_count_90");
  d.banking.negativeDays90 = cell_integer(v, "negative_days_90");
  d.economics.brokerCommission = number("broker_commission");
  d.economics.lenderCommission = number("lender_commission");
  d.economics.sellRate = number("sell_rate");
  d.economics.feePercent = number("fee_percent");
  d.economics.originationFee = number("origination_fee");
  d.economics.expectedReturn = number("expected_return");
  d.economics.potentialRevenue = number("potential_revenue");
  d.economics.finalRevenue = number("final_revenue");
  d.useOfFunds = text_or_empty("use_of_funds");
  d.followupNotes = text_or_empty("followup_notes");
  d.closedFollowupDate = text("closed_followup_date");
  d.interviewNeeded = cell_flag(v, "interview_needed");
  d.interviewDate = text("interview_date");
  d.outcomeReason = text("outcome_reason");
  d.outcomeAt = text("outcome_at");
  d.isPaidOff = cell_flag(v, "is_paid_off");
  d.paidOffDate = text("paid_off_date");
  d.externalLink = text_or_empty("external_link");
  d.existingPositionsCount = cell_integer(v, "existing_positions_count");
  return d;
}

// The pointer refers into the caller's vector: it is valid while that vector lives and is not
// resized, and it is null when no definition has the key "deals".
const records::BoardDefinition* find_deals_definition(const std::vector<records::BoardDefinition>& definitions) {
  for (const auto& definition : definitions)
    if (definition.key == "deals") return &definition;
  return nullptr;
}

Result<records::BoardDefinition> fetch_deals_definition(shell::App& app) {
  return definitions::page_for_key<records::BoardDefinition>(app, "deals",
                                                             "This workspace has no Deals page installed.");
}

Result<void> check_deal_id(std::string_view deal_id) {
  if (text::trim_white_space(deal_id).empty()) return fail("That deal id is empty.");
  return {};
}

Result<records::DefinitionRow> row_from_answer(const Json& answer, std::string_view shape_failure) {
  // A successful read is returned unchanged; a failed one is reworded so that the caller's
  // sentence comes before the reader's message.
  auto row = records::from_value<records::DefinitionRow>(api::take_data(answer));
  if (!row) return fail(fmt::format("{}{}", shape_failure, row.error().message));
  return row;
}

Result<std::vector<records::DefinitionRow>> rows_from_data(Json data, std::string_view shape_failure) {
  // The reader works on the local `data` and may empty it, so `data` must not be used after this.
  // On failure the rows read so far are dropped.
  json::ValueReader reader(data, json::ValueReader::Consume{});
  std::vector<records::DefinitionRow> rows;
  if (!records::read_into(reader, rows)) return fail(fmt::format("{}{}", shape_failure, reader.error()));
  return rows;
}

Result<Deal> fetch_deal_record(shell::App& app, std::string_view deal_id) {
  // Checked first so that a blank id costs no request; the definition comes next because the row's
  // cells cannot be placed without its columns.
  if (auto ok = check_deal_id(deal_id); !ok) return std::unexpected(ok.error());
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto answer = definitions::get_definition_row(app, "deals", deal_id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto row = row_from_answer(*answer, "The deals page answered a shape this app does not know: ");
  if (!row) return std::unexpected(std::move(row.error()));
  return deal_from_row(*definition, *row);
}

// Tones match exactly; an unknown or empty tone gets the neutral grey at the end, so the result is
// always a usable colour.
std::string tone_colour(std::string_view tone) {
  if (tone == "brand") return "#4f46e5";
  if (tone == "brandLight") return "#818cf8";
  if (tone == "success") return "#16a34a";
  if (tone == "warning") return "#d97706";
  if (tone == "destructive") return "#dc2626";
  return "#64748b";
}

int64_t days_since(std::string_view date, std::chrono::sys_days today) {
  // Anything after the tenth byte is ignored, so "2024-03-15T10:00:00Z" counts as 2024-03-15.
  if (date.size() < 10) return 0;
  // The 11th byte must start a character: a cut through a multi-byte one is not a date.
  if (date.size() > 10 && (static_cast<unsigned char>(date[10]) & 0xC0) == 0x80) return 0;
  const std::string_view head = date.substr(0, 10);
  std::optional<int64_t> parts[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const auto dash = head.find('-', start);
    // The first two parts must end at a dash and the third must have none after it, so exactly two
    // dashes are accepted. For "2024-03-15" the parts become 2024, 3 and 15.
    if ((i < 2) == (dash == std::string_view::npos)) return 0;
    parts[i] = text::parse_signed_decimal(head.substr(start, i < 2 ? dash - start : std::string_view::npos));
    if (!parts[i]) return 0;
    // After the third part `dash` is npos and this sum wraps to 0, which is harmless because the
    // loop ends there.
    start = dash + 1;
  }
  const int64_t y = *parts[0], m = *parts[1], d = *parts[2];
  // These limits come before the casts below, so no value is cut down to a different year, month
  // or day. They let 2024-02-30 through, which the ok() test then turns away.
  if (y < -32767 || y > 32767 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(y)),
                                        std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return 0;  // a day past the month's end is not rolled into the next month
  // Both sides are whole days: from 2024-02-28 to 2024-03-01 is 2, because the leap day counts.
  // Future dates come out negative and are raised to 0.
  const int64_t days = (today - std::chrono::sys_days(ymd)).count();
  return days < 1 ? 0 : days;
}

int64_t days_since(std::string_view date) {
  // The system clock counts in UTC, so "today" changes at midnight UTC and not at the user's local
  // midnight.
  return days_since(date, std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

bool is_open_item(const Json& item) {
  if (!item.is_object()) return true;
  const auto status = item.find("status");
  if (status == item.end() || !status->is_string()) return true;
  // The match is case-sensitive, so "Completed" still counts as open, as does an item whose status
  // is missing or not a string.
  const auto& s = status->get_ref<const std::string&>();
  return s != "completed" && s != "cancelled";
}

}  // namespace vantrel::features::deals
