/*
 * Carries out the five offer commands and registers them by name. Generating, comparing and
 * sharing use the deal's `offers` route. Editing goes through the workspace's offers page instead:
 * the given terms become cells, each cell's column is found by its source, and one row update is
 * sent. Acting on an offer builds the payload its action needs and hands it to the deals feature.
 */
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "features/deal_desk/bodies.hpp"
#include "features/deal_desk/desk_commands.hpp"
#include "features/deal_desk/frame.hpp"
#include "features/deal_desk/json_helpers.hpp"
#include "features/deals/deals.hpp"
#include "features/definitions/definitions.hpp"
#include "records/definitions.hpp"
#include "records/offer_inputs.hpp"

namespace vantrel::features::deal_desk {

namespace {

using shell::App;

constexpr std::string_view kOffersKey = "offers";

// False for NaN as well as for zero and negatives, since a comparison with NaN does not hold.
bool positive(double amount) {
  return amount > 0;
}

Result<Json> generate_deal_offers(std::string id, std::string risk_profile_id, std::optional<std::string> lender_name,
                                  std::optional<std::string> product_type, App& app) {
  const auto risk_profile = text::trimmed_or_none(risk_profile_id);
  if (!risk_profile) return fail("Pick the risk profile to generate from.");
  Json body = Json::object();
  body["riskProfile"] = *risk_profile;
  // A blank lender or product leaves its key out of the body instead of sending an empty text.
  put_nonblank_str(body, "lenderName", lender_name);
  put_nonblank_str(body, "productType", product_type);
  auto answer = deal_desk_post(app, deal_row_route("offers", route_id("deal", id)), std::move(body));
  if (!answer) return answer;
  // The caller gets a count, not the offers: an array of three gives 3, and an answer of another
  // shape gives 0 rather than a failure.
  return Json(static_cast<uint64_t>(answer->is_array() ? answer->size() : 0));
}

Result<Json> compare_deal_offers(std::string id, App& app) {
  auto answer = deal_desk_get(app, deal_row_route("offers", route_id("deal", id)));
  if (!answer) return answer;
  return offer_comparison(*answer);
}

Result<void> share_deal_offer(std::string id, records::ShareOfferInput input, bool present, App& app) {
  if (!positive(input.fundedAmount)) return fail("The offer needs a funded amount.");
  // `present` is only a guard and is not sent; false is refused before the request.
  if (!present)
    return fail(
        "An offer is authored and presented in one move here — there is no draft-only offer. Present it, or "
        "generate a ladder from a risk band instead.");
  Json body = Json::object();
  // The terms are nested under `offer`, whereas generating posts to the same route with
  // `riskProfile` at the top level.
  body["offer"] = offer_terms_body(input);
  auto answer = deal_desk_post(app, deal_row_route("offers", route_id("deal", id)), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// The given terms under their snake_case field names; the map keeps them in byte order.
Json offer_edit_fields(const records::UpdateOfferInput& in) {
  Json fields = Json::object();
  // Tests whether a term was given, not its value, so a fee of 0 or an empty text is still
  // written. A term that was not given leaves no key, and the edit does not touch it.
  const auto put = [&](const char* name, const auto& value) {
    if (value) fields[name] = *value;
  };
  put("product_type", in.productType);
  put("funded_amount", in.fundedAmount);
  put("buy_rate", in.buyRate);
  put("factor_rate", in.factorRate);
  put("total_payback", in.totalPayback);
  put("payment_amount", in.paymentAmount);
  put("total_payments", in.totalPayments);
  put("payment_frequency", in.paymentFrequency);
  put("payment_method", in.paymentMethod);
  put("repayment_structure", in.repaymentStructure);
  put("term_days", in.termDays);
  put("term_months", in.termMonths);
  put("origination_fee", in.originationFee);
  put("origination_pct", in.originationPct);
  put("broker_fee", in.brokerFee);
  put("broker_fee_pct", in.brokerFeePct);
  put("other_fees", in.otherFees);
  put("commission_amount", in.commissionAmount);
  put("commission_pct", in.commissionPct);
  put("lender_id", in.lenderId);
  put("lender_name", in.lenderName);
  put("conditions", in.conditions);
  put("external_notes", in.externalNotes);
  put("internal_notes", in.internalNotes);
  return fields;
}

// Edits an offer in three stages: turn the terms into cells by source, fetch the offers page to
// learn its column ids, then send the update. A refusal at any stage comes before the write, so an
// edit is not saved in part.
Result<void> update_deal_offer(std::string offer_id, records::UpdateOfferInput input, App& app) {
  // The amount is optional in an edit and is checked only when given.
  if (input.fundedAmount && !positive(*input.fundedAmount)) return fail("The offer needs a funded amount.");
  const Json fields = offer_edit_fields(input);
  if (fields.empty()) return fail("Nothing was changed.");
  const OfferEditCells edit = offer_edit_cells(fields);
  // One term without a cell refuses the whole edit, and the message names every such term.
  if (!edit.unrecognised.empty())
    return fail(fmt::format("This workspace's offers page has no column for {} — that field is not part of the "
                            "finance pack, so it cannot be saved here.",
                            fmt::join(edit.unrecognised, ", ")));
  const records::PageRef offers{records::PageRef::Kind::Definition, std::string(kOffersKey)};
  // The write's route is checked before the listing, so a blank offer id sends nothing at all.
  if (auto ready = route_ready(route("v1/definitions/{}/rows/{}", route_key("definition", kOffersKey),
                                     route_id("offer", offer_id)));
      !ready)
    return ready;
  auto page = definitions::page_for_key<records::BoardDefinition>(app, kOffersKey,
                                                                   "This workspace has no offers page to edit.");
  if (!page) return std::unexpected(std::move(page.error()));
  Json cells = Json::object();
  for (const auto& [source, text] : edit.cells) {
    // Null means not found. Otherwise it points into `page->columns`, so `page` must stay alive
    // and unchanged while it is used.
    const records::DefinitionColumn* column = nullptr;
    for (const auto& candidate : page->columns)
      if (candidate.source == source) {
        column = &candidate;
        break;
      }
    if (!column) return fail(fmt::format("The offers page has no {} column.", source));
    // The update is keyed by this page's column id, not by the source name, which is why the page
    // has to be fetched first.
    cells[column->id] = text;
  }
  auto answer =
      definitions::send_page_request(app, definitions::page_row_update_request(offers, offer_id, std::move(cells)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

// Maps each action to its payload and refuses an unknown one before `act_on_offer` is called.
Result<void> deal_offer_action(std::string offer_id, std::string action, std::optional<std::string> reason,
                               std::optional<double> counter_amount, std::optional<double> counter_factor_rate,
                               std::optional<int64_t> counter_term_days, std::optional<std::string> counter_notes,
                               App& app) {
  Json payload;
  if (action == "accept" || action == "present") {
    payload = nullptr;
  } else if (action == "decline" || action == "withdraw") {
    // `reason` is present even when none was given, as an empty text.
    payload = Json{{"reason", reason.value_or("")}};
  } else if (action == "counter") {
    // Notes alone do not make a counter: one of the amount, factor rate or term must be given.
    if (!counter_amount && !counter_factor_rate && !counter_term_days)
      return fail("A counter needs at least one changed term.");
    // Absent terms are sent as explicit nulls, so the payload has the same four keys each time. A
    // counter of 50000 alone gives that amount, null for the factor rate and the term, and "" for
    // the notes.
    const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    payload = Json::object();
    payload["counter_amount"] = or_null(counter_amount);
    payload["counter_factor_rate"] = or_null(counter_factor_rate);
    payload["counter_term_days"] = or_null(counter_term_days);
    payload["counter_notes"] = counter_notes.value_or("");
  } else {
    return fail("That offer action does not exist.");
  }
  return deals::act_on_offer(app, offer_id, action, payload);
}

}  // namespace

// Each list names the function's parameters in their order, in camelCase, with the app last. A
// parameter that is added, removed or moved needs the same change in its list.
void register_offer_commands(shell::CommandTable& t) {
  t.async("generate_deal_offers", generate_deal_offers, {"id", "riskProfileId", "lenderName", "productType", "app"});
  t.async("compare_deal_offers", compare_deal_offers, {"id", "app"});
  t.async("share_deal_offer", share_deal_offer, {"id", "input", "present", "app"});
  t.async("update_deal_offer", update_deal_offer, {"offerId", "input", "app"});
  t.async("deal_offer_action", deal_offer_action,
          {"offerId", "action", "reason", "counterAmount", "counterFactorRate", "counterTermDays", "counterNotes",
           "app"});
}

}  // namespace vantrel::features::deal_desk
