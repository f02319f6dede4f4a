#pragma once

// A deal's tasks, activity timeline and submissions, read from the CRM (where a deal is a
// "facility"), and the two records the interface lists them as.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/crm_client.hpp"
#include "core/json.hpp"
#include "records/crm_records.hpp"

namespace vantrel::features::deals {

using api::CrmResult;

// One entry of a deal's activity list as the interface receives it.
struct DealActivity {
  std::string id;
  std::string eventType;
  std::optional<std::string> entityType;
  std::optional<std::string> entityName;
  std::optional<std::string> actorName;
  std::string summary;
  std::optional<std::string> createdAt;
};

// One submission of a deal as the interface receives it.
struct DealSubmission {
  std::string id;
  std::string lender;
  std::string status;
  std::optional<std::string> sentAt;
  std::optional<double> requestedAmount;
  std::optional<double> offeredAmount;
  std::optional<double> approvedAmount;
  std::optional<int64_t> approvedTermDays;
  std::optional<double> approvedPaybackAmount;
  std::optional<std::string> declineReason;
  std::optional<std::string> notes;
  std::optional<std::string> updated;
  std::vector<Json> files;
  std::map<std::string, Json> extra;
};

// Each sends one GET with the token; a missing or null `data` gives an empty list.
CrmResult<std::vector<records::ServerTask>> crm_facility_tasks(std::string token, int64_t deal_id);
CrmResult<std::vector<records::ServerActivityItem>> crm_facility_timeline(std::string token, int64_t deal_id);
CrmResult<std::vector<records::ServerSubmission>> crm_facility_submissions(std::string token,
                                                                           int64_t deal_id);

DealActivity deal_activity_from_server(records::ServerActivityItem item);
DealSubmission deal_submission_from_server(records::ServerSubmission submission);

// The text when it holds something other than white space (kept untrimmed); otherwise none.
std::optional<std::string> non_blank(std::optional<std::string> text);

VANTREL_RECORD(DealActivity, "DealActivity", field("id", &R::id), field("eventType", &R::eventType),
               field("entityType", &R::entityType), field("entityName", &R::entityName),
               field("actorName", &R::actorName), field("summary", &R::summary),
               field("createdAt", &R::createdAt))
VANTREL_RECORD(DealSubmission, "DealSubmission", field("id", &R::id), field("lender", &R::lender),
               field("status", &R::status), field("sentAt", &R::sentAt),
               field("requestedAmount", &R::requestedAmount), field("offeredAmount", &R::offeredAmount),
               field("approvedAmount", &R::approvedAmount), field("approvedTermDays", &R::approvedTermDays),
               field("approvedPaybackAmount", &R::approvedPaybackAmount),
               field("declineReason", &R::declineReason), field("notes", &R::notes),
               field("updated", &R::updated), field("files", &R::files), field("extra", &R::extra))

}  // namespace vantrel::features::deals
