#pragma once

// An offer as a row of the workspace's offers page (the definition keyed "offers"), and the offer
// actions that return the offer as it then stands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/definitions.hpp"
#include "records/engine.hpp"
#include "records/rows.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deals {

struct Offer {
  std::string id;
  std::string label;
  std::string offerNumber;
  int64_t version = 1;
  std::string status;
  std::optional<std::string> source;
  std::optional<std::string> productType;
  std::optional<std::string> dealId;
  std::string dealName;
  std::string dealNumber;
  std::optional<std::string> dealStatus;
  std::optional<std::string> dealStage;
  std::string lender;
  std::optional<std::string> lenderId;
  std::optional<std::string> submissionId;
  std::optional<std::string> decisionId;
  std::optional<double> fundedAmount;
  std::optional<double> netFunding;
  std::optional<double> totalPayback;
  std::optional<double> paymentAmount;
  std::optional<std::string> paymentFrequency;
  std::optional<std::string> paymentMethod;
  std::optional<std::string> repaymentStructure;
  std::optional<double> factorRate;
  std::optional<double> buyRate;
  std::optional<double> apr;
  std::optional<double> effectiveRate;
  std::optional<double> interestRate;
  std::optional<int64_t> termDays;
  std::optional<int64_t> termMonths;
  std::optional<int64_t> totalPayments;
  std::optional<double> originationFee;
  std::optional<double> brokerFee;
  std::optional<double> otherFees;
  std::optional<double> commissionAmount;
  std::vector<std::string> conditions;
  bool conditionsMet = false;
  bool isBestOffer = false;
  bool isRecommended = false;
  std::optional<std::string> presentedAt;
  std::optional<std::string> acceptedAt;
  std::optional<double> acceptedAmount;
  std::optional<std::string> declinedAt;
  std::optional<std::string> expiresAt;
  std::optional<std::string> declineReason;
  std::optional<std::string> withdrawReason;
  std::optional<double> counterAmount;
  std::optional<double> counterFactorRate;
  std::optional<int64_t> counterTermDays;
  std::optional<std::string> counterNotes;
  std::optional<std::string> internalNotes;
  std::optional<std::string> externalNotes;
  std::optional<std::string> created;
  std::optional<std::string> updated;
};
VANTREL_RECORD(
    Offer, "Offer", field("id", &R::id), field("label", &R::label), field("offerNumber", &R::offerNumber),
    field("version", &R::version), field("status", &R::status), field("source", &R::source),
    field("productType", &R::productType), field("dealId", &R::dealId), field("dealName", &R::dealName),
    field("dealNumber", &R::dealNumber), field("dealStatus", &R::dealStatus), field("dealStage", &R::dealStage),
    field("lender", &R::lender), field("lenderId", &R::lenderId), field("submissionId", &R::submissionId),
    field("decisionId", &R::decisionId), field("fundedAmount", &R::fundedAmount),
    field("netFunding", &R::netFunding), field("totalPayback", &R::totalPayback),
    field("paymentAmount", &R::paymentAmount), field("paymentFrequency", &R::paymentFrequency),
    field("paymentMethod", &R::paymentMethod), field("repaymentStructure", &R::repaymentStructure),
    field("factorRate", &R::factorRate), field("buyRate", &R::buyRate), field("apr", &R::apr),
    field("effectiveRate", &R::effectiveRate), field("interestRate", &R::interestRate),
    field("termDays", &R::termDays), field("termMonths", &R::termMonths),
    field("totalPayments", &R::totalPayments), field("originationFee", &R::originationFee),
    field("brokerFee", &R::brokerFee), field("otherFees", &R::otherFees),
    field("commissionAmount", &R::commissionAmount), field("conditions", &R::conditions),
    field("conditionsMet", &R::conditionsMet), field("isBestOffer", &R::isBestOffer),
    field("isRecommended", &R::isRecommended), field("presentedAt", &R::presentedAt),
    field("acceptedAt", &R::acceptedAt), field("acceptedAmount", &R::acceptedAmount),
    field("declinedAt", &R::declinedAt), field("expiresAt", &R::expiresAt),
    field("declineReason", &R::declineReason), field("withdrawReason", &R::withdrawReason),
    field("counterAmount", &R::counterAmount), field("counterFactorRate", &R::counterFactorRate),
    field("counterTermDays", &R::counterTermDays), field("counterNotes", &R::counterNotes),
    field("internalNotes", &R::internalNotes), field("externalNotes", &R::externalNotes),
    field("created", &R::created), field("updated", &R::updated))

Offer offer_from_row(const records::BoardDefinition& definition, const records::DefinitionRow& row);

const records::BoardDefinition* find_offers_definition(const std::vector<records::BoardDefinition>& definitions);
Result<records::BoardDefinition> fetch_offers_definition(shell::App& app);

// POST v1/definitions/offers/rows/{id}/transition {"action": word, …}: the reason, counter notes and
// counter terms of a payload object (snake_case) as far as they are usable. The id is sent as given.
Result<void> act_on_offer(shell::App& app, std::string_view offer_id, std::string_view action, const Json& payload);

// Trims the id ("That offer row has no id." when blank), runs the action, then reads the offer row
// back from the offers page.
Result<Offer> act_on_offer_and_reload(shell::App& app, std::string_view offer_id, std::string_view action,
                                      const Json& payload);

}  // namespace vantrel::features::deals

VANTREL_RECORD_EXTERN(vantrel::features::deals::Offer)
