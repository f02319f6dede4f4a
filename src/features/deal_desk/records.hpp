#pragma once

// The funding entry of a deal as the interface receives it, condensed from the deal's lifecycle.
// Written only; every key is always written, a field without a value as null. Amounts are the
// platform's numbers in currency units, unscaled.

#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::features::deal_desk {

struct DealFunding {
  std::string id;
  std::optional<std::string> fundingNumber;
  std::string status;
  std::optional<double> fundedAmount;
  std::optional<double> buyoutAmount;
  std::optional<double> feeAmount;
  std::optional<double> netAmount;
  std::optional<std::string> fundingMethod;
  std::optional<std::string> bankName;
  std::optional<std::string> accountLast4;
  std::optional<std::string> wireReference;
  std::optional<std::string> achTraceNumber;
  std::optional<std::string> externalTransactionId;
  std::optional<std::string> batchId;
  std::optional<std::string> requestedAt;
  std::optional<std::string> approvedAt;
  std::optional<std::string> processedAt;
  std::optional<std::string> fundedAt;
  std::optional<std::string> updated;
  std::map<std::string, Json> extra;
};
VANTREL_RECORD(DealFunding, "DealFunding", field("id", &R::id), field("fundingNumber", &R::fundingNumber),
               field("status", &R::status), field("fundedAmount", &R::fundedAmount),
               field("buyoutAmount", &R::buyoutAmount), field("feeAmount", &R::feeAmount),
               field("netAmount", &R::netAmount), field("fundingMethod", &R::fundingMethod),
               field("bankName", &R::bankName), field("accountLast4", &R::accountLast4),
               field("wireReference", &R::wireReference), field("achTraceNumber", &R::achTraceNumber),
               field("externalTransactionId", &R::externalTransactionId), field("batchId", &R::batchId),
               field("requestedAt", &R::requestedAt), field("approvedAt", &R::approvedAt),
               field("processedAt", &R::processedAt), field("fundedAt", &R::fundedAt),
               field("updated", &R::updated), field("extra", &R::extra))

}  // namespace vantrel::features::deal_desk

namespace vantrel::features::deal_desk {

// The lead a deal is linked to, in the shape of the lead lists.
struct LinkedLead {
  std::string id;
  std::string name;
  std::string status;
  std::string email;
  std::string phone;
};
VANTREL_RECORD(LinkedLead, "LinkedLead", field("id", &R::id), field("name", &R::name), field("status", &R::status),
               field("email", &R::email), field("phone", &R::phone))

}  // namespace vantrel::features::deal_desk
