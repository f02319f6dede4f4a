/*
 * Answers the deals page's commands by calling the platform, and enters them in the command table
 * together with the handlers from the included headers. The heartbeat queue and its decisions hand
 * relay's result back untouched, while the per-deal readers unpack the answer and build the
 * interface's own lists from it. Group and status changes check their input before the first
 * request, so bad input costs no round trip. The handlers share nothing but the App passed in as
 * their last parameter, and errors from the platform travel back to the caller as they came.
 */
#include "features/deal_desk/commands.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/values.hpp"
#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/deal_desk/contracts.hpp"
#include "features/deal_desk/deals_page.hpp"
#include "features/deal_desk/desk_commands.hpp"
#include "features/deal_desk/frame.hpp"
#include "features/deal_desk/heartbeat.hpp"
#include "features/deal_desk/offer_views.hpp"
#include "features/deal_desk/processing.hpp"
#include "features/deals/deals.hpp"
#include "features/definitions/definitions.hpp"

namespace vantrel::features::deal_desk {

namespace {

using api::Method;
using api::relay;
using shell::App;

// --- The heartbeat queue and its decisions ------------------------------------------------------

api::PassedOn app_heartbeat_queue(std::optional<int64_t> before, std::optional<int64_t> context_for,
                                  App& app) {
  // A missing before is sent as 0, while context_for is handed to the query builder still
  // optional.
  return relay(app, Method::get,
               route("v1/workspace/heartbeat/actions").query("before", before.value_or(0)).query("context_for", context_for));
}
api::PassedOn apply_heartbeat_action(int64_t id, std::optional<std::string> body, App& app) {
  return relay(app, Method::post, route("v1/workspace/heartbeat/actions/{}/apply", id), heartbeat_apply_body(body));
}
api::PassedOn defer_heartbeat_action(int64_t id, std::optional<std::string> until, App& app) {
  return relay(app, Method::post, route("v1/workspace/heartbeat/actions/{}/defer", id), heartbeat_text_body("until", until));
}
api::PassedOn refuse_heartbeat_action(int64_t id, std::optional<std::string> reason, App& app) {
  return relay(app, Method::post, route("v1/workspace/heartbeat/actions/{}/refuse", id), heartbeat_text_body("reason", reason));
}
// The one decision that posts no body: the id in the path is all it sends.
api::PassedOn revert_heartbeat_action(int64_t id, App& app) {
  return relay(app, Method::post, route("v1/workspace/heartbeat/actions/{}/revert", id));
}
// One accept flag and one reason cover all the ids, so a mix of accepted and refused actions takes
// two calls. The reason is passed to the body builder in both cases.
api::PassedOn bulk_decide_heartbeat_actions(std::vector<int64_t> ids, bool accept,
                                            std::optional<std::string> reason, App& app) {
  return relay(app, Method::post, route("v1/workspace/heartbeat/actions/bulk"), heartbeat_bulk_body(ids, accept, reason));
}
// Stopping and resuming are the same PUT with true or false. The id here is a conversation's,
// unlike the action ids of the decisions above.
api::PassedOn set_heartbeat_stopped(int64_t conversation_id, bool stopped, App& app) {
  return relay(app, Method::put, route("v1/workspace/heartbeat/stops/{}", conversation_id), Json{{"stopped", stopped}});
}

// --- One deal's suggestions, processing, contract and offers ------------------------------------

// `limit` is accepted and unused: the platform sends the deal's pending suggestions in one list.
Result<Json> list_deal_heartbeat_actions(std::string id, std::optional<std::string> status,
                                         std::optional<uint32_t> /*limit*/, App& app) {
  // A missing status means "pending". Another one, such as "applied", is refused before a request
  // is made, so the caller does not mistake the pending list for the one it asked for.
  if (status.value_or("pending") != "pending")
    return fail("Only the heartbeat's pending suggestions are read per deal here.");
  auto answer = relay(app, Method::get, deal_row_route("heartbeat/actions", route_id("deal", id)));
  if (!answer) return answer;
  Json rows = Json::array();
  // Each level is checked before it is entered, since find and iteration rely on the shape. An
  // answer without a data.actions array ends as an empty list, not as an error.
  if (answer->is_object()) {
    const auto data = answer->find("data");
    if (data != answer->end() && data->is_object()) {
      const auto actions = data->find("actions");
      if (actions != data->end() && actions->is_array())
        for (const auto& action : *actions) rows.push_back(deals::deal_suggestion_view(action));
    }
  }
  // Read before rows is moved into the list, because the count is needed again afterwards. Three
  // suggestions give page 1 with limit, total and page_size all 3, which tells the interface that
  // there is no second page.
  const auto n = static_cast<uint64_t>(rows.size());
  Json list = Json::object();
  list["actions"] = std::move(rows);
  list["pagination"] = Json{{"page", 1}, {"limit", n}, {"total", n}, {"page_size", n}};
  return list;
}

// Page 2 and above get an empty job list without a request. A missing page, 0 and 1 all count as
// the first page.
Result<Json> list_deal_processing_jobs(std::string id, std::optional<uint32_t> page, App& app) {
  Json list = Json::object();
  list["jobs"] = Json::array();
  // The list holds at most one job, and only the first page carries it.
  if (page && *page > 1) return list;
  // The trimmed id is only a view into the parameter, which is held by value and so outlives the
  // call.
  auto answer = get_row_processing(app, kDealsKey, text::trim_white_space(id), "deal");
  if (!answer) return answer;
  // When processing_job_view finds no job in the data, jobs stays an empty array and the command
  // still succeeds.
  if (auto job = processing_job_view(api::take_data(std::move(*answer)))) list["jobs"].push_back(std::move(*job));
  return list;
}

Result<std::vector<records::DealContract>> list_deal_contracts(std::string id, App& app) {
  auto lifecycle = fetch_deal_lifecycle(app, id);
  if (!lifecycle) return std::unexpected(std::move(lifecycle.error()));
  // Starts as null and stays null when the lifecycle is not an object or has no "contract" key.
  // contract_from_lifecycle therefore has to accept null; a missing contract is not treated as a
  // failure here.
  Json contract;
  if (lifecycle->is_object()) {
    if (const auto it = lifecycle->find("contract"); it != lifecycle->end()) contract = *it;
  }
  return contract_from_lifecycle(id, contract);
}

Result<std::vector<records::DealOffer>> list_deal_offers(std::string id, App& app) {
  auto answer = deal_desk_get(app, deal_row_route("offers", route_id("deal", id)));
  // The error is wrapped anew because the answer and this command carry different value types; its
  // content is moved over unchanged.
  if (!answer) return std::unexpected(std::move(answer.error()));
  return deal_offers_from_answer(*answer);
}

// --- The deals page's groups and statuses -------------------------------------------------------

// The group route takes no option, so `includeInactive` changes nothing.
Result<Json> list_deal_groups(std::optional<bool> /*include_inactive*/, App& app) {
  auto answer = definitions::list_definition_groups(app, kDealsKey);
  if (!answer) return answer;
  Json groups = api::take_data(std::move(*answer));
  // Data of another shape, null included, becomes an empty array, so a successful call gives the
  // interface an array in every case.
  if (!groups.is_array()) return Json::array();
  return groups;
}

// deal_group_save does the checking and also decides between the two routes: an id in its result
// means update, none means create. The raw id is not looked at again, so trimming happens in one
// place.
Result<Json> save_deal_group(std::optional<std::string> id, Json input, App& app) {
  auto save = deal_group_save(id, input);
  if (!save) return std::unexpected(std::move(save.error()));
  if (save->id) return definitions::update_definition_group(app, kDealsKey, *save->id, std::move(save->body));
  // get throws on a value that is not a string, so this relies on deal_group_save filling name,
  // description and colour whenever it returns no id. A change to its defaults must keep all three
  // as texts.
  return definitions::create_definition_group(app, kDealsKey, save->body["name"].get<std::string>(),
                                              save->body["description"].get<std::string>(),
                                              save->body["colour"].get<std::string>());
}

Result<Json> delete_deal_group(std::string id, App& app) {
  const std::string_view trimmed = text::trim_white_space(id);
  // Without this check a blank id would reach the delete route as an empty one.
  if (trimmed.empty()) return fail("That group has no id.");
  auto answer = definitions::delete_definition_group(app, kDealsKey, trimmed);
  if (!answer) return answer;
  // Success is reported as null, whatever the platform answered.
  return Json(nullptr);
}

// The interface knows a status by its value, the platform patches it by id. So the value is
// checked, the definition fetched and the status looked up before the patch, and a failure at one
// step ends the command with nothing changed.
Result<Json> archive_deal_status(std::string value, App& app) {
  const std::string_view trimmed = text::trim_white_space(value);
  if (auto checked = check_status_value(trimmed); !checked) return std::unexpected(std::move(checked.error()));
  auto page = fetch_facility_definition(app);
  if (!page) return std::unexpected(std::move(page.error()));
  auto status = find_status_by_value(*page, trimmed);
  if (!status) return std::unexpected(std::move(status.error()));
  // Archiving only switches is_active off; the status is not deleted. Of the patch's fields, this
  // is the one set here.
  auto patched = definitions::patch_definition_status(app, kDealsKey, status->id, {.is_active = false});
  if (!patched) return std::unexpected(std::move(patched.error()));
  return Json(nullptr);
}

}  // namespace

// Builds an update when an id remains after trimming, else a creation. Input {"name": "Hot"} with
// id "7" gives the body {"name": "Hot"}; without an id it gives name "Hot", description "" and
// colour "secondary". The input spells its key "color", the body "colour".
Result<GroupSave> deal_group_save(const std::optional<std::string>& id, const Json& input) {
  if (!input.is_object()) return fail("The group must be an object.");
  const auto name = json::trimmed_nonblank_str(input, "name");
  const auto description = json::trimmed_nonblank_str(input, "description");
  const auto colour = json::trimmed_nonblank_str(input, "color");
  GroupSave save{id ? text::trimmed_or_none(*id) : std::nullopt, Json::object()};
  // Only the fields that were given go into an update, so the others keep out of the request. A
  // blank text counts as not given.
  if (save.id) {
    if (name) save.body["name"] = *name;
    if (description) save.body["description"] = *description;
    if (colour) save.body["colour"] = tone_from_colour(*colour);
    // An update without a usable field stops here, before a request with an empty body could be
    // sent.
    if (save.body.empty()) return fail("Nothing to change.");
    return save;
  }
  // Only a creation gets this far, which is why a name is required here but optional in an update.
  if (!name) return fail("A new group needs its name.");
  save.body["name"] = *name;
  save.body["description"] = description.value_or("");
  save.body["colour"] = colour ? tone_from_colour(*colour) : std::string("secondary");
  return save;
}

// The names in each list go by position with the handler's parameters, and "app" stands last for
// the App&. Reordering a handler's parameters means reordering its list too: conversation_id,
// stopped, app pairs with "conversationId", "stopped", "app".
void register_commands(shell::CommandTable& t) {
  t.async("app_heartbeat_queue", app_heartbeat_queue, {"before", "contextFor", "app"});
  t.async("apply_heartbeat_action", apply_heartbeat_action, {"id", "body", "app"});
  t.async("defer_heartbeat_action", defer_heartbeat_action, {"id", "until", "app"});
  t.async("refuse_heartbeat_action", refuse_heartbeat_action, {"id", "reason", "app"});
  t.async("revert_heartbeat_action", revert_heartbeat_action, {"id", "app"});
  t.async("bulk_decide_heartbeat_actions", bulk_decide_heartbeat_actions, {"ids", "accept", "reason", "app"});
  t.async("set_heartbeat_stopped", set_heartbeat_stopped, {"conversationId", "stopped", "app"});
  // "limit" is listed although the handler ignores it, because leaving it out would shift "app"
  // onto its place.
  t.async("list_deal_heartbeat_actions", list_deal_heartbeat_actions, {"id", "status", "limit", "app"});
  t.async("list_deal_processing_jobs", list_deal_processing_jobs, {"id", "page", "app"});
  t.async("list_deal_contracts", list_deal_contracts, {"id", "app"});
  t.async("list_deal_offers", list_deal_offers, {"id", "app"});
  t.async("list_deal_groups", list_deal_groups, {"includeInactive", "app"});
  t.async("save_deal_group", save_deal_group, {"id", "input", "app"});
  t.async("delete_deal_group", delete_deal_group, {"id", "app"});
  t.async("archive_deal_status", archive_deal_status, {"value", "app"});
  // From here down the handlers are declared in the feature's headers, so the order of names has
  // to follow the parameters there.
  t.async("generate_deal_offers", generate_deal_offers,
          {"id", "riskProfileId", "lenderName", "productType", "app"});
  t.async("compare_deal_offers", compare_deal_offers, {"id", "app"});
  t.async("share_deal_offer", share_deal_offer, {"id", "input", "present", "app"});
  t.async("update_deal_offer", update_deal_offer, {"offerId", "input", "app"});
  t.async("deal_offer_action", deal_offer_action,
          {"offerId", "action", "reason", "counterAmount", "counterFactorRate", "counterTermDays",
           "counterNotes", "app"});
  t.async("render_deal_document", render_deal_document, {"id", "kind", "templateId", "terms", "app"});
  t.async("list_deal_documents", list_deal_documents, {"id", "app"});
  t.async("create_deal_contract", create_deal_contract,
          {"id", "offerId", "submissionId", "signingMethod", "documentUrl", "signers", "app"});
  t.async("deal_contract_action", deal_contract_action,
          {"contractId", "action", "reason", "recipientName", "recipientEmail", "recipientPhone", "channels",
           "emailSubject", "emailBody", "signerName", "signerEmail", "app"});
  t.async("send_contract_for_signature", send_contract_for_signature,
          {"id", "documentId", "expiresAt", "message", "names", "app"});
  t.async("list_signature_requests", list_signature_requests, {"id", "app"});
  t.async("read_signed_contract", read_signed_contract, {"id", "requestId", "app"});
  t.async("request_document_signature", request_document_signature,
          {"documentId", "signers", "expiresAt", "message", "sequential", "includeWorkspaceSigner", "app"});
  t.async("list_record_signing_requests", list_record_signing_requests, {"definitionKey", "rowId", "app"});
  t.async("remind_signing_request", remind_signing_request, {"requestId", "app"});
  t.async("cancel_signing_request", cancel_signing_request, {"requestId", "reason", "app"});
  t.async("read_executed_document", read_executed_document, {"requestId", "app"});
  t.async("list_contract_signing_events", list_contract_signing_events, {"contractId", "app"});
  t.async("record_deal_funding", record_deal_funding,
          {"id", "fundedAmount", "buyoutAmount", "feeAmount", "fundingMethod", "bankName", "accountLast4",
           "wireReference", "fundedByName", "internalNotes", "offerId", "contractId", "andTransition",
           "transitionToServicing", "generateSchedule", "totalPayments", "paymentAmount", "app"});
  // funding_from_lifecycle gives an entry the deal's id, so an id taken from such an entry and
  // passed as fundingId is a deal id.
  t.async("deal_funding_action", deal_funding_action,
          {"fundingId", "action", "reason", "externalTransactionId", "achTraceNumber", "wireReference",
           "generateSchedule", "totalPayments", "paymentAmount", "app"});
  t.async("list_deal_funding", list_deal_funding, {"id", "app"});
  t.async("get_deal_servicing_summary", get_deal_servicing_summary, {"id", "app"});
  t.async("deal_intake", deal_intake, {"input", "app"});
  t.async("save_deal_status_def", save_deal_status_def, {"value", "input", "app"});
  t.async("invite_deal_merchant", invite_deal_merchant, {"id", "email", "name", "app"});
  t.async("list_deal_merchant_access", list_deal_merchant_access, {"id", "app"});
  // The access id comes first and the deal is called "dealId", unlike the neighbouring merchant
  // commands, which start with the deal as "id".
  t.async("revoke_deal_merchant_access", revoke_deal_merchant_access, {"accessId", "dealId", "app"});
  t.async("set_deal_merchant", set_deal_merchant, {"id", "counterpartyId", "app"});
  t.async("list_deal_linked_leads", list_deal_linked_leads, {"id", "app"});
  // With "app" as its only name, the command takes no argument from the interface.
  t.async("heartbeat_stops", heartbeat_stops, {"app"});
  t.async("elect_heartbeat_for_self", elect_heartbeat_for_self, {"enabled", "app"});
}

}  // namespace vantrel::features::deal_desk
