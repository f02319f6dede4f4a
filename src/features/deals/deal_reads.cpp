/*
 * Fetches a deal's lists from the CRM and turns its loosely filled records into the steadier ones
 * the interface takes. The three fetches share read_list and differ only in route and record type;
 * they return the CRM's own records. Activities and submissions then pass one by one through their
 * converters, which drop blank texts and meaningless amounts; tasks have no converter here.
 */
#include "features/deals/deal_reads.hpp"

#include <cmath>

#include "api/crm_relay.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::deals {

namespace {

// The token is only viewed, so the caller must keep its string alive during the call; the fetches
// below do so by holding it by value.
template <class T>
CrmResult<std::vector<T>> read_list(std::string_view token, const Route& list) {
  auto answer = api::crm_send_read<records::CrmEnvelope<std::vector<T>>>(token, net::Method::get, list);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->data).value_or(std::vector<T>{});
}

// Zero, negative, infinite and NaN amounts all become none: 2500.5 stays, 0 is dropped.
std::optional<double> positive(std::optional<double> amount) {
  if (amount && std::isfinite(*amount) && *amount > 0) return amount;
  return std::nullopt;
}

}  // namespace

CrmResult<std::vector<records::ServerTask>> crm_facility_tasks(std::string token, int64_t deal_id) {
  return read_list<records::ServerTask>(token, route("api/v1/facilities/{}/tasks", deal_id));
}
CrmResult<std::vector<records::ServerActivityItem>> crm_facility_timeline(std::string token,
                                                                          int64_t deal_id) {
  return read_list<records::ServerActivityItem>(token, route("api/v1/facilities/{}/timeline", deal_id));
}
CrmResult<std::vector<records::ServerSubmission>> crm_facility_submissions(std::string token,
                                                                           int64_t deal_id) {
  return read_list<records::ServerSubmission>(token, route("api/v1/facilities/{}/submissions", deal_id));
}

// Trimming serves the test alone: "  " gives none, while " Ana " comes back with its spaces.
std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || vantrel::text::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

DealActivity deal_activity_from_server(records::ServerActivityItem item) {
  DealActivity out;
  // The CRM's id may be text or a number: "a7" is kept as it is and 42 becomes "42". Other kinds
  // leave the id empty.
  if (item.id) {
    if (item.id->is_string())
      out.id = item.id->get<std::string>();
    else if (item.id->is_number())
      out.id = json::write(*item.id);
  }
  // Event type and summary are plain strings in the result, so a missing one becomes empty text;
  // the optional texts become none when blank.
  out.eventType = item.event_type.value_or("");
  out.entityType = non_blank(std::move(item.entity_type));
  out.entityName = non_blank(std::move(item.entity_name));
  out.actorName = non_blank(std::move(item.actor_name));
  out.summary = item.summary.value_or("");
  out.createdAt = non_blank(std::move(item.created_at));
  return out;
}

DealSubmission deal_submission_from_server(records::ServerSubmission s) {
  DealSubmission out;
  // The unnamed members travel along, less three blocks that are taken out before the record goes
  // on.
  out.extra = std::move(s.extra);
  out.extra.erase("facility");
  out.extra.erase("counterparty");
  out.extra.erase("assignments");
  // The raw lender name is kept here too, since `lender` below may show the capital source's name
  // instead.
  if (s.lender_name) out.extra["lender_name"] = Json(*s.lender_name);
  out.id = s.id ? std::to_string(*s.id) : std::string();
  // The capital source's name comes first, then lender_name, then empty text. A blank name counts
  // as missing, so " " with a lender_name of "North" gives "North".
  std::optional<std::string> lender;
  if (s.capital_source) lender = non_blank(s.capital_source->name);
  if (!lender) lender = non_blank(s.lender_name);
  out.lender = lender.value_or("");
  // A missing or blank status reads as "new", so the result always has one.
  out.status = non_blank(std::move(s.status)).value_or("new");
  out.sentAt = non_blank(std::move(s.sent_at));
  out.requestedAmount = positive(s.requested_amount);
  out.offeredAmount = positive(s.offered_amount);
  out.approvedAmount = positive(s.approved_amount);
  // Whole days need no test for infinity, only the same rule that zero and below mean none.
  if (s.approved_term_days && *s.approved_term_days > 0) out.approvedTermDays = s.approved_term_days;
  out.approvedPaybackAmount = positive(s.approved_payback_amount);
  out.declineReason = non_blank(std::move(s.decline_reason));
  out.notes = non_blank(std::move(s.notes));
  out.updated = non_blank(s.updated_at);
  // A submission that was never updated shows the time of its creation, if it has one.
  if (!out.updated) out.updated = non_blank(s.created_at);
  out.files = std::move(s.stips_files).value_or(std::vector<Json>{});
  return out;
}

}  // namespace vantrel::features::deals
