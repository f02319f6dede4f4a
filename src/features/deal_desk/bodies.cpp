/*
 * Translates between the interface's deal desk values and the JSON the platform exchanges, without
 * keeping state. On the way out, an action is first turned into its platform word, and
 * funding_action_body then works with that word, not with the action. Optional inputs pass through
 * two filters: put_nonblank_str for texts and put_given for other values, so a key is left out
 * when there is nothing to say. On the way in, lifecycles, offers and risk profiles are read
 * leniently: a value of the wrong shape leads to an empty list, a skipped element or a null, not
 * to an error.
 */
#include "features/deal_desk/bodies.hpp"

#include <array>

#include "core/json/values.hpp"
#include "features/deal_desk/json_helpers.hpp"
#include "features/deal_desk/offer_views.hpp"

namespace vantrel::features::deal_desk {

namespace {

using Words = std::array<std::pair<std::string_view, std::string_view>, 5>;

// Left is the action a caller may name, right the word put in the request. Only "complete"
// differs, and funding_action_body tests for its word "fund", so a change here has to be made
// there too.
constexpr Words kFundingActions{{
    {"approve", "approve"},
    {"process", "process"},
    {"confirm", "confirm"},
    {"reverse", "reverse"},
    {"complete", "fund"},
}};

// Words fixes five rows for both tables, so a sixth action in one means a new size for both. A
// table with fewer rows than the size would still compile, but its unfilled row would hold two
// empty texts and match an empty action.
constexpr Words kContractActions{{
    {"void", "void"},
    {"cancel", "cancel"},
    {"execute", "execute"},
    {"send-for-signing", "send"},
    {"record-signature", "sign"},
}};

// The comparison is exact: "Approve" or " approve" finds nothing. Callers get an empty optional
// and have to decide themselves how to refuse the action.
std::optional<std::string> look_up(const Words& words, std::string_view action) {
  for (const auto& [accepted, word] : words)
    if (accepted == action) return std::string(word);
  return std::nullopt;
}

// The finance pack's columns by edit key; `term_months` lives in the `term` cell.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kOfferCells{{
    {"funded_amount", "crm:offer.funded_amount"},
    {"total_payback", "crm:offer.total_payback"},
    {"factor_rate", "crm:offer.factor_rate"},
    {"buy_rate", "crm:offer.buy_rate"},
    {"apr", "crm:offer.apr"},
    {"payment_amount", "crm:offer.payment_amount"},
    {"payment_frequency", "crm:offer.payment_frequency"},
    {"product_type", "crm:offer.product_type"},
    {"origination_fee", "crm:offer.origination_fee"},
    {"broker_fee", "crm:offer.broker_fee"},
    {"commission_amount", "crm:offer.commission_amount"},
    {"conditions", "crm:offer.conditions"},
    {"term_months", "crm:offer.term"},
}};

// Tests whether a value is present, not what it is: a given 0 is written, and only an absent value
// leaves the key out.
template <class T>
void put_given(Json& body, std::string_view key, const std::optional<T>& value) {
  if (value) body[std::string(key)] = *value;
}

}  // namespace

std::optional<std::string> funding_action_word(std::string_view action) {
  return look_up(kFundingActions, action);
}

std::optional<std::string> contract_action_word(std::string_view action) {
  return look_up(kContractActions, action);
}

Json offer_terms_body(const records::ShareOfferInput& input) {
  Json body = Json::object();
  body["fundedAmount"] = input.fundedAmount;
  put_nonblank_str(body, "productType", input.productType);
  put_nonblank_str(body, "lenderName", input.lenderName);
  put_nonblank_str(body, "paymentFrequency", input.paymentFrequency);
  put_nonblank_str(body, "paymentMethod", input.paymentMethod);
  put_nonblank_str(body, "repaymentStructure", input.repaymentStructure);
  put_nonblank_str(body, "externalNotes", input.externalNotes);
  put_nonblank_str(body, "internalNotes", input.internalNotes);
  put_given(body, "buyRate", input.buyRate);
  put_given(body, "factorRate", input.factorRate);
  put_given(body, "totalPayback", input.totalPayback);
  put_given(body, "paymentAmount", input.paymentAmount);
  put_given(body, "originationFee", input.originationFee);
  put_given(body, "originationPct", input.originationPct);
  put_given(body, "brokerFee", input.brokerFee);
  put_given(body, "brokerFeePct", input.brokerFeePct);
  put_given(body, "otherFees", input.otherFees);
  put_given(body, "commissionAmount", input.commissionAmount);
  put_given(body, "commissionPct", input.commissionPct);
  put_given(body, "totalPayments", input.totalPayments);
  put_given(body, "termDays", input.termDays);
  put_given(body, "termMonths", input.termMonths);
  // Presence alone decides here as well, so conditions that are given but empty are still sent.
  if (input.conditions) body["conditions"] = Json(*input.conditions);
  return body;
}

// Expects the word from funding_action_word. With the raw action "complete" the schedule keys
// would be dropped, since the test below knows only "fund".
Json funding_action_body(std::string_view word, const FundingActionFacts& facts) {
  Json body = Json::object();
  body["action"] = std::string(word);
  put_nonblank_str(body, "reason", facts.reason);
  put_nonblank_str(body, "externalTransactionId", facts.external_transaction_id);
  put_nonblank_str(body, "achTraceNumber", facts.ach_trace_number);
  put_nonblank_str(body, "wireReference", facts.wire_reference);
  // Comparing the optional with true fails for an absent value as well as for false. With "fund",
  // true, 120 payments and no payment amount, the body gets generateSchedule true and
  // totalPayments 120, and no paymentAmount key.
  if (word == "fund" && facts.generate_schedule == true) {
    body["generateSchedule"] = true;
    put_given(body, "totalPayments", facts.total_payments);
    put_given(body, "paymentAmount", facts.payment_amount);
  }
  return body;
}

Json funding_request_body(const FundingRequest& request) {
  Json body = Json::object();
  body["action"] = "request";
  body["fundedAmount"] = request.funded_amount;
  body["buyoutAmount"] = request.buyout_amount.value_or(0.0);
  body["feeAmount"] = request.fee_amount.value_or(0.0);
  put_nonblank_str(body, "fundingMethod", request.funding_method);
  put_nonblank_str(body, "bankName", request.bank_name);
  put_nonblank_str(body, "accountLast4", request.account_last4);
  put_nonblank_str(body, "wireReference", request.wire_reference);
  put_nonblank_str(body, "notes", request.notes);
  return body;
}

// Each key of the edit ends in exactly one of the two lists. {"apr": 12, "colour": 1,
// "term_months": 6} gives cells for crm:offer.apr and crm:offer.term, and "colour" goes to
// unrecognised, so the caller can report it. An edit that is not an object leaves both lists
// empty.
OfferEditCells offer_edit_cells(const Json& edit) {
  OfferEditCells out;
  if (!edit.is_object()) return out;
  for (const auto& [key, value] : edit.items()) {
    std::optional<std::string_view> cell;
    for (const auto& [edit_key, cell_key] : kOfferCells)
      if (edit_key == key) cell = cell_key;
    if (cell)
      out.cells.emplace_back(std::string(*cell), json::query_value_text(value));
    else
      out.unrecognised.push_back(key);
  }
  return out;
}

Json offer_comparison(const Json& answer) {
  Json rows = Json::array();
  if (answer.is_object()) {
    const auto offers = answer.find("offers");
    if (offers != answer.end() && offers->is_array()) {
      for (const auto& element : *offers)
        if (auto row = offer_comparison_row(element)) rows.push_back(std::move(*row));
    }
  }
  Json view = Json::object();
  // Has to be read before rows is moved on the next line. It counts the rows kept, so an element
  // for which offer_comparison_row gives nothing is not included.
  view["count"] = static_cast<uint64_t>(rows.size());
  view["offers"] = std::move(rows);
  return view;
}

std::vector<DealFunding> funding_from_lifecycle(std::string_view deal_id, const Json& funding) {
  std::string status = status_or_none(funding);
  // "none" is the marker for a missing status, and this is the only case that gives an empty list;
  // with another status an entry is built even if its details are absent.
  if (status == "none") return {};
  const auto history = history_entries(funding);
  const Json details = history_details(history);
  DealFunding entry;
  // The entry takes the deal's id as its own, so it does not name a separate funding record.
  entry.id = std::string(deal_id);
  entry.status = std::move(status);
  entry.fundedAmount = json::json_finite_number(details, "funded_amount");
  entry.buyoutAmount = json::json_finite_number(details, "buyout_amount");
  entry.feeAmount = json::json_finite_number(details, "fee_amount");
  entry.netAmount = json::json_finite_number(details, "net_amount");
  entry.fundingMethod = nonempty_str_field(details, "funding_method");
  entry.bankName = nonempty_str_field(details, "bank_name");
  entry.accountLast4 = nonempty_str_field(details, "account_last4");
  entry.wireReference = nonempty_str_field(details, "wire_reference");
  entry.achTraceNumber = nonempty_str_field(details, "ach_trace_number");
  entry.externalTransactionId = nonempty_str_field(details, "external_transaction_id");
  entry.batchId = nonempty_str_field(details, "batch_id");
  entry.requestedAt = nonempty_str_field(details, "requested_at");
  entry.approvedAt = nonempty_str_field(details, "approved_at");
  entry.processedAt = nonempty_str_field(details, "processed_at");
  entry.fundedAt = nonempty_str_field(details, "funded_at");
  // Comes from the first history entry itself, not from the merged details. The check is needed
  // because front() on an empty vector is undefined.
  if (!history.empty()) entry.updated = nonempty_str_field(history.front(), "createdAt");
  return {std::move(entry)};
}

std::vector<Json> risk_profile_row(const std::vector<Json>& profiles) {
  std::vector<Json> rows;
  for (const auto& profile : profiles) {
    if (!profile.is_object()) continue;
    const auto key = nonempty_str_field(profile, "key");
    Json row = Json::object();
    row["id"] = key.value_or("");
    // Null is written first so that the key is there even when scoreMin is missing or is not a
    // usable integer.
    row["overallScore"] = nullptr;
    if (const auto score = profile.find("scoreMin"); score != profile.end()) {
      // is_number_integer is also true for unsigned numbers, and one above INT64_MAX would not fit
      // the signed result. So 7 is kept, while 7.5 and 9223372036854775808 leave the score null.
      if (score->is_number_integer() &&
          (!score->is_number_unsigned() || score->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)))
        row["overallScore"] = score->get<int64_t>();
    }
    // The profile's key serves as both id and category. Without one, id is an empty text but
    // category is null.
    row["category"] = key ? Json(*key) : Json(nullptr);
    row["createdAt"] = nullptr;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vantrel::features::deal_desk
