/*
 * Fetches a deal's lifecycle record and reduces its contract object to at most one display entry.
 * Only the status is read from the contract directly; times, links and reasons come from its
 * history, by action name or through the details drawn from it. The reduction sends no request, so
 * it can run on a record already fetched.
 */
#include "features/deal_desk/contracts.hpp"

#include <functional>
#include <optional>
#include <string>

#include "api/relay.hpp"
#include "features/deal_desk/deals_page.hpp"
#include "features/deal_desk/frame.hpp"
#include "features/deal_desk/json_helpers.hpp"

namespace vantrel::features::deal_desk {

Result<Json> fetch_deal_lifecycle(shell::App& app, std::string_view deal_id) {
  return deal_desk_get(app, deal_row_route("lifecycle", route_id("deal", deal_id)));
}

std::vector<records::DealContract> contract_from_lifecycle(std::string_view deal_id, const Json& contract) {
  std::string status = status_or_none(contract);
  if (status == "none") return {};
  const auto history = history_entries(contract);
  const Json details = history_details(history);
  const bool signed_in_full = status == "executed" || status == "fully_signed";

  // The most advanced step first; the first one with a time is the milestone.
  const std::pair<const char*, std::function<std::optional<std::string>()>> milestones[] = {
      {"Voided", [&] { return nonempty_str_field(details, "voided_at"); }},
      {"Executed", [&] { return nonempty_str_field(details, "executed_at"); }},
      {"Fully signed",
       [&] {
         // The history is read newest first: the first contract.sign entry is the latest
         // signature, the last one the earliest. The latest completes the contract only under one
         // of the two fully signed statuses.
         return signed_in_full ? history_time_of_action(history, "contract.sign", Match::first) : std::nullopt;
       }},
      {"First signed", [&] { return history_time_of_action(history, "contract.sign", Match::last); }},
      {"Sent", [&] { return nonempty_str_field(details, "sent_at"); }},
      {"Generated", [&] { return history_time_of_action(history, "contract.create", Match::first); }},
  };

  records::DealContract entry;
  entry.id = std::string(deal_id);
  entry.label = "Contract";
  entry.status = std::move(status);
  entry.externalStatus = nonempty_str_field(details, "external_status");
  entry.documentUrl = nonempty_str_field(details, "document_url");
  entry.documentIsSigned = false;
  // With a status of "sent", one signature and a sent_at, the first three steps give nothing,
  // "First signed" supplies the time and the later steps are not asked.
  for (const auto& [label, time_of] : milestones) {
    if (auto at = time_of()) {
      entry.milestone = label;
      entry.milestoneAt = std::move(at);
      break;
    }
  }
  entry.voidReason = nonempty_str_field(details, "void_reason");
  // An empty history has no front entry, so updated stays unset.
  if (!history.empty()) entry.updated = nonempty_str_field(history.front(), "createdAt");
  return {std::move(entry)};
}

}  // namespace vantrel::features::deal_desk
