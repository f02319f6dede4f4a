#include "features/deals/offers.hpp"

#include "api/relay.hpp"
#include "core/json/integers.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/row_cells.hpp"
#include "features/definitions/definitions.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::features::deals::Offer)

namespace vantrel::features::deals {

namespace {

std::optional<int64_t> positive(std::optional<int64_t> v) {
  if (v && *v > 0) return v;
  return std::nullopt;
}

void put_non_blank_text(Json& body, const Json& payload, const char* from, const char* to) {
  const auto member = payload.find(from);
  if (member == payload.end() || !member->is_string()) return;
  const auto& text = member->get_ref<const std::string&>();
  if (!text::trim_white_space(text).empty()) body[to] = text;
}

void put_float(Json& body, const Json& payload, const char* from, const char* to) {
  const auto member = payload.find(from);
  if (member != payload.end() && member->is_number()) body[to] = member->get<double>();
}

}  // namespace

Offer offer_from_row(const records::BoardDefinition& definition, const records::DefinitionRow& row) {
  const auto v = row_values_by_source(definition.columns, row);
  auto text = [&](std::string_view key) { return cell_text(v, key); };
  auto number = [&](std::string_view key) { return cell_number(v, key); };

  Offer o;
  o.id = row.id;
  const auto offer = text("offer");
  o.label = offer ? *offer : "#" + row.id;
  o.offerNumber = offer.value_or("");
  const auto version = cell_integer(v, "version");
  o.version = version && *version > 0 ? *version : 1;
  o.status = text("status").value_or("draft");
  o.source = text("source");
  o.productType = text("product_type");
  if (const auto deal = cell_ref(v, "deal")) {
    o.dealName = deal->label;
    o.dealId = non_empty(deal->id);
  }
  if (const auto lender = cell_ref(v, "lender")) {
    o.lender = lender->label;
    o.lenderId = non_empty(lender->id);
  } else {
    o.lender = text("lender_name").value_or("");
  }
  if (text("decision")) o.decisionId = row.id;
  o.fundedAmount = number("funded_amount");
  o.netFunding = number("net_funding");
  o.totalPayback = number("total_payback");
  o.paymentAmount = number("payment_amount");
  o.paymentFrequency = text("payment_frequency");
  o.paymentMethod = text("payment_method");
  o.repaymentStructure = text("repayment_structure");
  o.factorRate = number("factor_rate");
  o.buyRate = number("buy_rate");
  o.apr = number("apr");
  o.effectiveRate = number("effective_rate");
  o.interestRate = number("interest_rate");
  o.termDays = positive(cell_integer(v, "term_days"));
  o.termMonths = positive(cell_integer(v, "term"));
  o.totalPayments = positive(cell_integer(v, "total_payments"));
  o.originationFee = number("origination_fee");
  o.brokerFee = number("broker_fee");
  o.otherFees = number("other_fees");
  o.commissionAmount = number("commission_amount");
  o.conditions = cell_list(v, "conditions");
  o.conditionsMet = cell_flag(v, "conditions_met");
  o.isBestOffer = cell_flag(v, "best_offer");
  o.isRecommended = cell_flag(v, "recommended");
  o.presentedAt = text("presented_at");
  o.acceptedAt = text("accepted_at");
  o.acceptedAmount = number("accepted_amount");
  o.declinedAt = text("declined_at");
  o.expiresAt = text("expires_at");
  o.declineReason = text("decline_reason");
  o.withdrawReason = text("withdraw_reason");
  o.counterAmount = number("counter_amount");
  o.counterFactorRate = number("counter_factor");
  o.counterTermDays = positive(cell_integer(v, "counter_term_days"));
  o.counterNotes = text("counter_notes");
  o.internalNotes = text("internal_notes");
  o.externalNotes = text("external_notes");
  o.created = text("created");
  o.updated = text("updated");
  return o;
}

const records::BoardDefinition* find_offers_definition(const std::vector<records::BoardDefinition>& definitions) {
  for (const auto& definition : definitions)
    if (definition.key == "offers") return &definition;
  return nullptr;
}

Result<records::BoardDefinition> fetch_offers_definition(shell::App& app) {
  return definitions::page_for_key<records::BoardDefinition>(app, "offers", "This workspace has no offers page yet.");
}

Result<void> act_on_offer(shell::App& app, std::string_view offer_id, std::string_view action, const Json& payload) {
  Json body = Json::object();
  body["action"] = std::string(action);
  if (payload.is_object()) {
    put_non_blank_text(body, payload, "reason", "reason");
    put_non_blank_text(body, payload, "counter_notes", "counterNotes");
    put_float(body, payload, "counter_amount", "counterAmount");
    put_float(body, payload, "counter_factor_rate", "counterFactorRate");
    if (const auto days = payload.find("counter_term_days"); days != payload.end())
      if (const auto n = json::exact_i64(*days)) body["counterTermDays"] = *n;
  }
  auto answer = api::relay(app, api::Method::post,
                           route("v1/definitions/offers/rows/{}/transition", route_id("offer", offer_id)), body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

Result<Offer> act_on_offer_and_reload(shell::App& app, std::string_view offer_id, std::string_view action,
                                      const Json& payload) {
  const auto id = text::trim_white_space(offer_id);
  if (id.empty()) return fail("That offer row has no id.");
  if (auto acted = act_on_offer(app, id, action, payload); !acted) return std::unexpected(std::move(acted.error()));
  auto definition = fetch_offers_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto answer = definitions::get_definition_row(app, "offers", id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto row = row_from_answer(*answer, "The saved offer came back in a shape this app does not know: ");
  if (!row) return std::unexpected(std::move(row.error()));
  return offer_from_row(*definition, *row);
}

}  // namespace vantrel::features::deals
