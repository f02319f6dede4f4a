/*
 * Sends a deal's funding requests and reads its fundings back. The two writes check their
 * arguments, pack them into a facts record and post to the same `funding` suffix, one under the
 * deal's id and the other under the funding's own id. They drop the answer's data and pass on only
 * a failure. Listing has no route of its own here: it takes the `funding` member out of the deal's
 * lifecycle answer and gives it to the funding reader. No state is kept between calls.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/deal_desk/bodies.hpp"
#include "features/deal_desk/contracts.hpp"
#include "features/deal_desk/desk_commands.hpp"
#include "features/deal_desk/frame.hpp"
#include "features/deal_desk/records.hpp"

namespace vantrel::features::deal_desk {

namespace {

using shell::App;

// Exactly four bytes, each an ASCII digit: full-width digits and padding are refused, not trimmed.
bool four_ascii_digits(std::string_view text) {
  if (text.size() != 4) return false;
  // Comparing with the two bounds needs no locale and also holds where `char` is signed and a byte
  // above 127 is negative.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Who funded it, the offer and contract, the servicing move and the schedule are read and not sent:
// a funding opens as requested, and the schedule comes with its completion.
Result<void> record_deal_funding(std::string id, double funded_amount, std::optional<double> buyout_amount,
                                 std::optional<double> fee_amount, std::optional<std::string> funding_method,
                                 std::optional<std::string> bank_name, std::optional<std::string> account_last4,
                                 std::optional<std::string> wire_reference,
                                 std::optional<std::string> /*funded_by_name*/,
                                 std::optional<std::string> internal_notes, std::optional<std::string> /*offer_id*/,
                                 std::optional<std::string> /*contract_id*/, bool and_transition,
                                 std::optional<bool> /*transition_to_servicing*/,
                                 std::optional<bool> /*generate_schedule*/, std::optional<int64_t> /*total_payments*/,
                                 std::optional<double> /*payment_amount*/, App& app) {
  // The test is written as "not above zero" so that NaN is refused along with zero and negatives;
  // `funded_amount <= 0` would let NaN through.
  if (!(funded_amount > 0)) return fail("The funding needs a funded amount.");
  // An absent or empty text passes and goes on to the body builder as it is; "123" and "12 34" are
  // refused.
  if (account_last4 && !account_last4->empty() && !four_ascii_digits(*account_last4))
    return fail("Account last 4 is exactly four digits.");
  // This stands before the request, so asking for both steps at once records nothing rather than
  // half of the job.
  if (and_transition)
    return fail(
        "Funding opens as requested here and moves through approve and process before money lands. Record it, "
        "then complete it from the funding menu.");
  // The texts are moved out of the parameters and must not be read from them after this;
  // `internal_notes` travels as `notes`.
  const FundingRequest request{.funded_amount = funded_amount,
                               .buyout_amount = buyout_amount,
                               .fee_amount = fee_amount,
                               .funding_method = std::move(funding_method),
                               .bank_name = std::move(bank_name),
                               .account_last4 = std::move(account_last4),
                               .wire_reference = std::move(wire_reference),
                               .notes = std::move(internal_notes)};
  auto answer = deal_desk_post(app, deal_row_route("funding", route_id("deal", id)), funding_request_body(request));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// Runs one action on an existing funding. The facts are packed whatever the action is, so picking
// the ones that belong to it is left to `funding_action_body`.
Result<void> deal_funding_action(std::string funding_id, std::string action, std::optional<std::string> reason,
                                 std::optional<std::string> external_transaction_id,
                                 std::optional<std::string> ach_trace_number, std::optional<std::string> wire_reference,
                                 std::optional<bool> generate_schedule, std::optional<int64_t> total_payments,
                                 std::optional<double> payment_amount, App& app) {
  // The action is looked up before a route or body is built, so an unknown one costs no request.
  const auto word = funding_action_word(action);
  if (!word) return fail("That funding action does not exist.");
  const FundingActionFacts facts{.reason = std::move(reason),
                                 .external_transaction_id = std::move(external_transaction_id),
                                 .ach_trace_number = std::move(ach_trace_number),
                                 .wire_reference = std::move(wire_reference),
                                 .generate_schedule = generate_schedule,
                                 .total_payments = total_payments,
                                 .payment_amount = payment_amount};
  // The row is the funding's id here, while recording a funding puts the deal's id in the same
  // place.
  auto answer = deal_desk_post(app, deal_row_route("funding", route_id("funding", funding_id)),
                               funding_action_body(*word, facts));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

Result<std::vector<DealFunding>> list_deal_funding(std::string id, App& app) {
  auto lifecycle = fetch_deal_lifecycle(app, id);
  if (!lifecycle) return std::unexpected(std::move(lifecycle.error()));
  // Stays null when the lifecycle is not an object or has no `funding`, so the reader below is
  // still called and decides what a missing value means.
  Json funding;
  if (lifecycle->is_object())
    if (const auto it = lifecycle->find("funding"); it != lifecycle->end()) funding = *it;
  return funding_from_lifecycle(id, funding);
}

// The platform keeps no servicing summary for a deal yet; the interface shows none.
Result<Json> get_deal_servicing_summary(std::string /*id*/, App& /*app*/) {
  // A success that holds null, not a failure, so the caller has no error to show.
  return Json(nullptr);
}

}  // namespace vantrel::features::deal_desk
