#pragma once

// The vocabulary and shapes of what the deal desk sends and reads for contracts, funding and offers:
// the action word tables, the request bodies, the offer cells of an edit, the comparison of a deal's
// offers, the funding entry condensed from a lifecycle, and the rows of the risk-profile list. Amounts
// stay plain numbers in currency units. Nothing here sends a request or fails.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "features/deal_desk/offer_inputs.hpp"
#include "features/deal_desk/records.hpp"

namespace vantrel::features::deal_desk {

// "approve", "process", "confirm", "reverse" as they are, "complete" as "fund"; none for anything else.
std::optional<std::string> funding_action_word(std::string_view action);
// "void", "cancel", "execute" as they are, "send-for-signing" as "send", "record-signature" as "sign".
std::optional<std::string> contract_action_word(std::string_view action);

// The terms of a shared offer: `fundedAmount` always, every other term only when given (texts only
// when not blank).
Json offer_terms_body(const records::ShareOfferInput& input);

struct FundingActionFacts {
  std::optional<std::string> reason;
  std::optional<std::string> external_transaction_id;
  std::optional<std::string> ach_trace_number;
  std::optional<std::string> wire_reference;
  std::optional<bool> generate_schedule;
  std::optional<int64_t> total_payments;
  std::optional<double> payment_amount;
};
// `action` always; the references when not blank; the schedule keys only for "fund" with a schedule asked for.
Json funding_action_body(std::string_view word, const FundingActionFacts& facts);

struct FundingRequest {
  double funded_amount = 0;
  std::optional<double> buyout_amount;
  std::optional<double> fee_amount;
  std::optional<std::string> funding_method;
  std::optional<std::string> bank_name;
  std::optional<std::string> account_last4;
  std::optional<std::string> wire_reference;
  std::optional<std::string> notes;
};
// `action` "request", the funded amount, buyout and fee (0 when not given), the texts when not blank.
Json funding_request_body(const FundingRequest& request);

// An offer edit as the cells of the offers page.
struct OfferEditCells {
  std::vector<std::pair<std::string, std::string>> cells;  // (cell key, value text), in key order
  std::vector<std::string> unrecognised;                   // keys outside the finance pack, in key order
};
OfferEditCells offer_edit_cells(const Json& edit);

// {"count": n, "offers": rows}: one comparison row per offer object of the value's `offers` array.
Json offer_comparison(const Json& answer);

// Zero or one funding entry: none when the funding has no status.
std::vector<DealFunding> funding_from_lifecycle(std::string_view deal_id, const Json& funding);

// One row per element that is an object: `id`, `overallScore`, `category`, `createdAt`.
std::vector<Json> risk_profile_row(const std::vector<Json>& profiles);

}  // namespace vantrel::features::deal_desk
