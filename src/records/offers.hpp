/*
 * Describes three records for the interface, each a plain struct followed by a declaration that
 * ties its members to JSON keys. Members of optional type can say that no value is known; plain
 * members carry one even when unset, be it an empty text, false or zero. Nothing is calculated or
 * checked here, so related amounts, percentages and terms agree only if the code that fills the
 * record makes them agree. The extern list at the end matches the instantiations in offers.cpp.
 */
#pragma once

// A deal's offers, contracts and the start of its document processing, as the interface receives
// them. Written only; every key is always written, a field without a value as null. Amounts, rates
// and percentages are the platform's floats, unscaled.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// `conditions` is one text here, while the offer inputs carry a list; `lenderId` is text.
struct DealOffer {
  // The first three members are plain text: left unset, they are written as empty text and not as
  // null.
  std::string id;
  std::string label;
  std::string status;
  std::optional<std::string> productType;
  // None and zero differ in these numbers: an unset brokerFee is written as null, a brokerFee of
  // 0.0 as a number.
  std::optional<double> fundedAmount;
  std::optional<double> totalPayback;
  std::optional<double> netFunding;
  std::optional<double> factorRate;
  std::optional<double> buyRate;
  std::optional<double> apr;
  std::optional<double> paymentAmount;
  std::optional<std::string> paymentFrequency;
  std::optional<std::string> repaymentStructure;
  // Days and months are separate values; neither is derived from the other here, and either or
  // both may be none.
  std::optional<int64_t> termDays;
  std::optional<int64_t> termMonths;
  std::optional<int64_t> totalPayments;
  std::optional<std::string> paymentMethod;
  std::optional<double> originationFee;
  std::optional<double> originationPct;
  std::optional<double> brokerFee;
  std::optional<double> brokerFeePct;
  std::optional<double> otherFees;
  std::optional<double> commissionAmount;
  std::optional<double> commissionPct;
  std::optional<double> effectiveRate;
  std::optional<std::string> lenderId;
  std::optional<std::string> lenderName;
  std::optional<std::string> conditions;
  std::optional<std::string> externalNotes;
  std::optional<std::string> internalNotes;
  // Carried as text, with no parsing or change of time zone in this record.
  std::optional<std::string> expiresAt;
  std::optional<std::string> presentedAt;
  std::optional<std::string> created;
  std::optional<std::string> updated;
};
// The quoted key is what the interface sees, so renaming a member leaves the JSON alone while
// changing the quoted text does not. A member without a field entry here would not be written.
VANTREL_RECORD(DealOffer, "DealOffer", field("id", &R::id), field("label", &R::label),
               field("status", &R::status), field("productType", &R::productType),
               field("fundedAmount", &R::fundedAmount), field("totalPayback", &R::totalPayback),
               field("netFunding", &R::netFunding), field("factorRate", &R::factorRate),
               field("buyRate", &R::buyRate), field("apr", &R::apr),
               field("paymentAmount", &R::paymentAmount), field("paymentFrequency", &R::paymentFrequency),
               field("repaymentStructure", &R::repaymentStructure), field("termDays", &R::termDays),
               field("termMonths", &R::termMonths), field("totalPayments", &R::totalPayments),
               field("paymentMethod", &R::paymentMethod), field("originationFee", &R::originationFee),
               field("originationPct", &R::originationPct), field("brokerFee", &R::brokerFee),
               field("brokerFeePct", &R::brokerFeePct), field("otherFees", &R::otherFees),
               field("commissionAmount", &R::commissionAmount), field("commissionPct", &R::commissionPct),
               field("effectiveRate", &R::effectiveRate), field("lenderId", &R::lenderId),
               field("lenderName", &R::lenderName), field("conditions", &R::conditions),
               field("externalNotes", &R::externalNotes), field("internalNotes", &R::internalNotes),
               field("expiresAt", &R::expiresAt), field("presentedAt", &R::presentedAt),
               field("created", &R::created), field("updated", &R::updated))

struct DealContract {
  std::string id;
  std::string label;
  std::string status;
  std::optional<std::string> signingMethod;
  // Separate from status, and may be none while status is set.
  std::optional<std::string> externalStatus;
  std::optional<std::string> documentUrl;
  // Not optional, so a contract whose signing state was never filled in is written as false, not
  // null.
  bool documentIsSigned = false;
  std::optional<std::string> milestone;
  std::optional<std::string> milestoneAt;
  std::optional<std::string> expiresAt;
  std::optional<std::string> voidReason;
  std::optional<std::string> updated;
};
VANTREL_RECORD(DealContract, "DealContract", field("id", &R::id), field("label", &R::label),
               field("status", &R::status), field("signingMethod", &R::signingMethod),
               field("externalStatus", &R::externalStatus), field("documentUrl", &R::documentUrl),
               field("documentIsSigned", &R::documentIsSigned), field("milestone", &R::milestone),
               field("milestoneAt", &R::milestoneAt), field("expiresAt", &R::expiresAt),
               field("voidReason", &R::voidReason), field("updated", &R::updated))

struct DealProcessingStart {
  // This flag and the count below need their initialisers, since a default-built record would
  // otherwise hold indeterminate values.
  bool needsOverwrite = false;
  int64_t documentCount = 0;
  // An empty list is still written, as [], unlike an OmitEmpty list, whose key is left out.
  std::vector<std::string> superseded;
};
VANTREL_RECORD(DealProcessingStart, "DealProcessingStart", field("needsOverwrite", &R::needsOverwrite),
               field("documentCount", &R::documentCount), field("superseded", &R::superseded))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::DealOffer)
VANTREL_RECORD_EXTERN(vantrel::records::DealContract)
VANTREL_RECORD_EXTERN(vantrel::records::DealProcessingStart)
