#pragma once

// The terms of a new or changed offer and the signers of a contract, read from command arguments.
// Keys are camelCase only (a snake_case key is unknown and ignored); numbers must be JSON numbers.
// In the array form every position must be given, null standing for none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// The terms both inputs carry, in the order they are read. A new offer needs its funded amount;
// a change gives only what it changes.
template <class FundedT>
struct OfferTermsOf {
  std::optional<std::string> productType;
  FundedT fundedAmount{};
  std::optional<double> buyRate;
  std::optional<double> factorRate;
  std::optional<double> totalPayback;
  std::optional<double> paymentAmount;
  std::optional<int64_t> totalPayments;
  std::optional<std::string> paymentFrequency;
  std::optional<std::string> paymentMethod;
  std::optional<std::string> repaymentStructure;
  std::optional<int64_t> termDays;
  std::optional<int64_t> termMonths;
  std::optional<double> originationFee;
  std::optional<double> originationPct;
  std::optional<double> brokerFee;
  std::optional<double> brokerFeePct;
  std::optional<double> otherFees;
  std::optional<double> commissionAmount;
  std::optional<double> commissionPct;
  std::optional<std::string> lenderName;
  std::optional<std::vector<std::string>> conditions;
  std::optional<std::string> externalNotes;
  std::optional<std::string> internalNotes;
};

struct ShareOfferInput : OfferTermsOf<double> {};

// The same terms, all optional, with the lender as a number between commission and lender name.
struct UpdateOfferInput : OfferTermsOf<std::optional<double>> {
  std::optional<int64_t> lenderId;
};

// One declaration of the terms for both inputs; the lender id, where the input has one, is read
// between the commission and the lender's name, so the array forms keep their positions.
template <class R>
auto make_offer_terms_record(std::string_view name) {
  auto lender_id = [] {
    if constexpr (requires { &R::lenderId; }) {
      return std::tuple(field("lenderId", &R::lenderId));
    } else {
      return std::tuple<>();
    }
  }();
  auto fields = std::tuple_cat(
      std::tuple(field("productType", &R::productType), field("fundedAmount", &R::fundedAmount),
                 field("buyRate", &R::buyRate), field("factorRate", &R::factorRate),
                 field("totalPayback", &R::totalPayback), field("paymentAmount", &R::paymentAmount),
                 field("totalPayments", &R::totalPayments), field("paymentFrequency", &R::paymentFrequency),
                 field("paymentMethod", &R::paymentMethod),
                 field("repaymentStructure", &R::repaymentStructure), field("termDays", &R::termDays),
                 field("termMonths", &R::termMonths), field("originationFee", &R::originationFee),
                 field("originationPct", &R::originationPct), field("brokerFee", &R::brokerFee),
                 field("brokerFeePct", &R::brokerFeePct), field("otherFees", &R::otherFees),
                 field("commissionAmount", &R::commissionAmount), field("commissionPct", &R::commissionPct)),
      lender_id,
      std::tuple(field("lenderName", &R::lenderName), field("conditions", &R::conditions),
                 field("externalNotes", &R::externalNotes), field("internalNotes", &R::internalNotes)));
  return std::apply([name](auto... f) { return make_record<R>(name, f...); }, std::move(fields));
}

inline const auto& vantrel_record(const ShareOfferInput*) {
  static const auto decl = make_offer_terms_record<ShareOfferInput>("ShareOfferInput");
  return decl;
}

inline const auto& vantrel_record(const UpdateOfferInput*) {
  static const auto decl = make_offer_terms_record<UpdateOfferInput>("UpdateOfferInput");
  return decl;
}

struct ContractSignerInput {
  std::string name;
  std::string email;
  std::string role;
};
VANTREL_RECORD(ContractSignerInput, "ContractSignerInput", field("name", &R::name), field("email", &R::email),
               field("role", &R::role))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::ShareOfferInput)
VANTREL_RECORD_EXTERN(vantrel::records::UpdateOfferInput)
VANTREL_RECORD_EXTERN(vantrel::records::ContractSignerInput)
