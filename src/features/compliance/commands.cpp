/*
 * Turns the interface's compliance commands into requests to the platform. A typical handler
 * builds a route from its arguments, picks the HTTP method and hands both to relay, which passes
 * the answer on, or to confirm for the deletes of saved items. The extended KYC settings differ:
 * they are read into a typed record and written back from one. Small path helpers keep the
 * handlers that address the same record, slot or run on the same route. The handlers keep no state
 * between calls; register_commands ties them to their command names and argument names.
 */
#include "features/compliance/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/compliance/kyc.hpp"

namespace vantrel::features::compliance {

namespace {

using api::confirm;
using api::Method;
using api::relay;
using records::AppSuperKYCSettings;
using shell::App;

// Reports, policies and vendors are saved the same way: an id (any text but a blank one) changes
// that item, no id creates one in the collection. The draft goes out as it came.
api::PassedOn save_by_draft(App& app, std::string_view collection, std::string_view kind, Json draft,
                            const std::optional<std::string>& id) {
  // Without an id the draft is posted to the bare collection, so a vendor goes to
  // "v1/workspace/vendors". The pattern arrives as a run-time string here, so it goes through
  // make_route with a list of values instead of route.
  if (!id) return relay(app, Method::post, make_route(collection, {}), std::move(draft));
  // With id "v7" the same vendor call becomes a PATCH on "v1/workspace/vendors/v7". An id that is
  // present but blank also takes this branch, so it does not turn into a create. The kind is the
  // word route_id is given for the item, such as "report" or "policy".
  return relay(app, Method::patch, make_route(std::string(collection) + "/{}", {route_id(kind, *id)}),
               std::move(draft));
}

// --- Reports, runs and access denials ------------------------------------------------------------

api::PassedOn app_compliance_reports(App& app) {
  return relay(app, Method::get, route("v1/workspace/compliance/reports"));
}
api::PassedOn app_save_compliance_report(App& app, Json draft, std::optional<std::string> id) {
  return save_by_draft(app, "v1/workspace/compliance/reports", "report", std::move(draft), id);
}
Result<Json> app_delete_compliance_report(App& app, std::string id) {
  // Deleting goes through confirm and yields a Result<Json>, where the relaying handlers return
  // api::PassedOn. The two return types are not interchangeable, so switching a handler from one
  // call to the other also changes its signature.
  return confirm(app, Method::del, route("v1/workspace/compliance/reports/{}", route_id("report", id)));
}
api::PassedOn app_run_compliance_report(App& app, std::string id) {
  // Starting a run is a POST on the report's own "/run" path with no body; the id in the route is
  // the whole input.
  return relay(app, Method::post, route("v1/workspace/compliance/reports/{}/run", route_id("report", id)));
}
api::PassedOn app_compliance_runs(App& app, std::string id, std::optional<uint32_t> limit) {
  // The limit is handed over as an optional. When it is absent the parameter is left out of the
  // query, so no default is chosen here.
  return relay(app, Method::get,
               route("v1/workspace/compliance/reports/{}/runs", route_id("report", id)).query("limit", limit));
}
api::PassedOn app_compliance_run(App& app, std::string run_id) {
  // A run is addressed by its own id, without the report it belongs to, although the list of runs
  // above sits under the report.
  return relay(app, Method::get, route("v1/workspace/compliance/runs/{}", route_id("run", run_id)));
}
api::PassedOn app_decide_compliance_run(App& app, std::string run_id, std::string decision,
                                        std::optional<std::string> note) {
  // The decision word is sent as given. A missing note becomes an empty string, so the body has
  // both keys whether or not a note was written: {"decision": "x"} alone is not a shape this
  // handler sends.
  return relay(app, Method::post, route("v1/workspace/compliance/runs/{}/decisions", route_id("run", run_id)),
               Json{{"decision", decision}, {"note", note.value_or("")}});
}
api::PassedOn app_access_denials(App& app, std::optional<uint32_t> page, std::optional<uint32_t> limit) {
  // Page and limit are independent: either can be given without the other, and an absent one is
  // left out of the query.
  return relay(app, Method::get, route("v1/workspace/access-denials").query("page", page).query("limit", limit));
}

// --- Service levels ------------------------------------------------------------------------------

api::PassedOn app_sla_summary(App& app) {
  return relay(app, Method::get, route("v1/workspace/sla-summary"));
}
api::PassedOn app_sla_policies(App& app) {
  return relay(app, Method::get, route("v1/workspace/sla-policies"));
}
api::PassedOn app_save_sla_policy(App& app, Json draft, std::optional<std::string> id) {
  return save_by_draft(app, "v1/workspace/sla-policies", "policy", std::move(draft), id);
}
Result<Json> app_delete_sla_policy(App& app, std::string id) {
  return confirm(app, Method::del, route("v1/workspace/sla-policies/{}", route_id("policy", id)));
}
// Asks for the service-level state of one row. The definition goes through route_key and the row
// through route_id, and unreserved_only wraps both, so a slash inside either value cannot add a
// path segment.
api::PassedOn app_record_sla(App& app, std::string definition_key, std::string row_id) {
  return relay(app, Method::get,
               route("v1/definitions/{}/rows/{}/sla", unreserved_only(route_key("definition", definition_key)),
                     unreserved_only(route_id("row", row_id))));
}

// --- Vendors and vendor slots --------------------------------------------------------------------

api::PassedOn app_vendors(App& app) {
  return relay(app, Method::get, route("v1/workspace/vendors"));
}
api::PassedOn app_save_vendor(App& app, Json draft, std::optional<std::string> id) {
  return save_by_draft(app, "v1/workspace/vendors", "vendor", std::move(draft), id);
}
Result<Json> app_delete_vendor(App& app, std::string id) {
  return confirm(app, Method::del, route("v1/workspace/vendors/{}", route_id("vendor", id)));
}
// The path names the vendor first and the file second. Both are plain strings, so swapping them
// would still compile and would address a different item.
Result<Json> app_unpin_vendor_document(App& app, std::string vendor_id, std::string file_id) {
  return confirm(app, Method::del,
                 route("v1/workspace/vendors/{}/documents/{}", unreserved_only(route_id("vendor", vendor_id)),
                       unreserved_only(route_id("file", file_id))));
}

// The collection of vendor slots on one row, used for listing them. The fill and clear handlers
// need the longer path below, which names a single slot.
Route vendor_slots_path(std::string_view definition_key, std::string_view row_id) {
  return route("v1/definitions/{}/rows/{}/vendor-slots", unreserved_only(route_key("definition", definition_key)),
               unreserved_only(route_id("row", row_id)));
}
// One slot of a row. The slot's kind is its identifier in the path, which is why it passes through
// route_id under the word "slot". Filling and clearing share this function, so the two act on the
// same address.
Route vendor_slot_path(std::string_view definition_key, std::string_view row_id, std::string_view kind) {
  return route("v1/definitions/{}/rows/{}/vendor-slots/{}",
               unreserved_only(route_key("definition", definition_key)), unreserved_only(route_id("row", row_id)),
               unreserved_only(route_id("slot", kind)));
}

api::PassedOn app_record_vendor_slots(App& app, std::string definition_key, std::string row_id) {
  return relay(app, Method::get, vendor_slots_path(definition_key, row_id));
}
api::PassedOn app_fill_record_vendor_slot(App& app, std::string definition_key, std::string row_id,
                                          std::string kind, std::string vendor_id) {
  // The slot is named by the URL and the body carries just the vendor, as {"vendorId": "v7"}. As a
  // PUT it states what the slot should hold, so repeating the same call asks for the same end
  // state.
  return relay(app, Method::put, vendor_slot_path(definition_key, row_id, kind), Json{{"vendorId", vendor_id}});
}
Result<Json> app_clear_record_vendor_slot(App& app, std::string definition_key, std::string row_id,
                                          std::string kind) {
  return confirm(app, Method::del, vendor_slot_path(definition_key, row_id, kind));
}

// --- Extended KYC --------------------------------------------------------------------------------

Result<AppSuperKYCSettings> app_super_kyc_settings(App& app) {
  // This answer is read into the typed record, where the other reads in this file pass theirs on.
  // Every key of the record is required, so an answer lacking one is an error and not a set of
  // defaults.
  return api::get<AppSuperKYCSettings>(app, route("v1/workspace/super-kyc"));
}
Result<AppSuperKYCSettings> app_save_super_kyc_settings(App& app, AppSuperKYCSettings settings) {
  // The whole record is written, not a difference, so the caller has to supply every setting. The
  // result is read from the platform's answer and is not an echo of the argument, so it shows what
  // the platform reports after the save.
  return api::read_data<AppSuperKYCSettings>(app, Method::put, route("v1/workspace/super-kyc"),
                                             records::to_value(settings));
}

// The record's runs: "v1/definitions/{key}/rows/{row}/super-kyc".
Route super_kyc_path(std::string_view def_key, std::string_view row_id) {
  return route("v1/definitions/{}/rows/{}/super-kyc", unreserved_only(route_key("definition", def_key)),
               unreserved_only(route_id("row", row_id)));
}
// One run of a record, used for reading it and for stopping it. The transactions and acknowledge
// handlers spell out their own longer patterns, so a change to this prefix has to be repeated
// there.
Route super_kyc_run_path(std::string_view def_key, std::string_view row_id, std::string_view id) {
  return route("v1/definitions/{}/rows/{}/super-kyc/{}", unreserved_only(route_key("definition", def_key)),
               unreserved_only(route_id("row", row_id)), unreserved_only(route_id("run", id)));
}

api::PassedOn app_super_kycs(App& app, std::string def_key, std::string row_id) {
  return relay(app, Method::get, super_kyc_path(def_key, row_id));
}
api::PassedOn app_create_super_kyc(App& app, std::string def_key, std::string row_id, std::string email,
                                   std::string name, std::vector<std::string> sources) {
  // The sources become a JSON array, and an empty vector is sent as [] instead of being dropped.
  return relay(app, Method::post, super_kyc_path(def_key, row_id),
               Json{{"email", email}, {"name", name}, {"sources", sources}});
}
api::PassedOn app_super_kyc(App& app, std::string def_key, std::string row_id, std::string id) {
  return relay(app, Method::get, super_kyc_run_path(def_key, row_id, id));
}
api::PassedOn app_stop_super_kyc(App& app, std::string def_key, std::string row_id, std::string id) {
  // Stopping is a DELETE on the run, but unlike the other deletes in this file it goes through
  // relay, so the caller gets the platform's answer passed on.
  return relay(app, Method::del, super_kyc_run_path(def_key, row_id, id));
}

// A filter trimmed to nothing is left out, as if it were absent.
std::optional<std::string> trimmed_filter(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto trimmed = text::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed text is copied into a string of its own before it leaves. A value of "  ach "
  // gives "ach", and "   " has already given none above.
  return std::string(trimmed);
}

api::PassedOn app_super_kyc_transactions(App& app, std::string def_key, std::string row_id, std::string id,
                                         std::optional<std::string> account,
                                         std::optional<std::string> direction, std::optional<bool> flagged,
                                         std::optional<std::string> q, std::optional<std::string> cursor,
                                         std::optional<uint32_t> limit) {
  // The route is kept in a variable because the filters are added to it in steps before the
  // request goes out.
  auto path = route("v1/definitions/{}/rows/{}/super-kyc/{}/transactions",
                    unreserved_only(route_key("definition", def_key)), unreserved_only(route_id("row", row_id)),
                    unreserved_only(route_id("run", id)));
  // These four text filters go through trimmed_filter, so an untouched or blank search box adds no
  // parameter, where an empty "q=" could mean something else to the platform.
  path.query("account", trimmed_filter(account))
      .query("direction", trimmed_filter(direction))
      .query("q", trimmed_filter(q))
      .query("cursor", trimmed_filter(cursor));
  // Only true adds the parameter, as flagged=1. False and absent both leave it out, so false means
  // "do not narrow" and does not ask for the unflagged transactions.
  if (flagged.value_or(false)) path.query("flagged", 1);
  path.query("limit", limit);
  return relay(app, Method::get, path);
}
api::PassedOn app_acknowledge_super_kyc_finding(App& app, std::string def_key, std::string row_id,
                                                std::string id, std::string finding_id) {
  // A finding is reached through its record and its run, so four values fill the pattern in that
  // order. The request has no body: the path says which finding is meant.
  return relay(app, Method::post,
               route("v1/definitions/{}/rows/{}/super-kyc/{}/flags/{}/acknowledge",
                     unreserved_only(route_key("definition", def_key)), unreserved_only(route_id("row", row_id)),
                     unreserved_only(route_id("run", id)), unreserved_only(route_id("finding", finding_id))));
}

// --- ISO network ---------------------------------------------------------------------------------

api::PassedOn iso_network_roster(App& app) {
  return relay(app, Method::get, route("v1/iso-network/disclosures"));
}
// The input comes before the app here, unlike in the other handlers of this file. The argument
// list at its registration follows the same order.
api::PassedOn run_iso_conflict_check(Json input, App& app) {
  return relay(app, Method::post, route("v1/iso-network/checks"), std::move(input));
}

}  // namespace

// Each entry pairs a handler with the names of its parameters by position, since C++ does not keep
// parameter names at run time. Reordering a handler's parameters therefore means reordering its
// list too: two strings that trade places would still compile and would swap their values.
void register_commands(shell::CommandTable& t) {
  t.async("app_compliance_reports", app_compliance_reports, {"app"});
  t.async("app_save_compliance_report", app_save_compliance_report, {"app", "draft", "id"});
  t.async("app_delete_compliance_report", app_delete_compliance_report, {"app", "id"});
  t.async("app_run_compliance_report", app_run_compliance_report, {"app", "id"});
  t.async("app_compliance_runs", app_compliance_runs, {"app", "id", "limit"});
  // The C++ parameter is run_id while the command's argument is "runId"; the string is the name
  // that counts for the caller.
  t.async("app_compliance_run", app_compliance_run, {"app", "runId"});
  t.async("app_decide_compliance_run", app_decide_compliance_run, {"app", "runId", "decision", "note"});
  t.async("app_access_denials", app_access_denials, {"app", "page", "limit"});

  t.async("app_sla_summary", app_sla_summary, {"app"});
  t.async("app_sla_policies", app_sla_policies, {"app"});
  t.async("app_save_sla_policy", app_save_sla_policy, {"app", "draft", "id"});
  t.async("app_delete_sla_policy", app_delete_sla_policy, {"app", "id"});
  t.async("app_record_sla", app_record_sla, {"app", "definitionKey", "rowId"});

  t.async("app_vendors", app_vendors, {"app"});
  t.async("app_save_vendor", app_save_vendor, {"app", "draft", "id"});
  t.async("app_delete_vendor", app_delete_vendor, {"app", "id"});
  t.async("app_unpin_vendor_document", app_unpin_vendor_document, {"app", "vendorId", "fileId"});
  t.async("app_record_vendor_slots", app_record_vendor_slots, {"app", "definitionKey", "rowId"});
  t.async("app_fill_record_vendor_slot", app_fill_record_vendor_slot,
          {"app", "definitionKey", "rowId", "kind", "vendorId"});
  t.async("app_clear_record_vendor_slot", app_clear_record_vendor_slot, {"app", "definitionKey", "rowId", "kind"});

  t.async("app_super_kyc_settings", app_super_kyc_settings, {"app"});
  t.async("app_save_super_kyc_settings", app_save_super_kyc_settings, {"app", "settings"});
  // The KYC commands call the definition "defKey", where the service-level and vendor slot
  // commands say "definitionKey". Both spellings are part of the command interface, so making them
  // uniform would break callers.
  t.async("app_super_kycs", app_super_kycs, {"app", "defKey", "rowId"});
  t.async("app_create_super_kyc", app_create_super_kyc, {"app", "defKey", "rowId", "email", "name", "sources"});
  t.async("app_super_kyc", app_super_kyc, {"app", "defKey", "rowId", "id"});
  t.async("app_stop_super_kyc", app_stop_super_kyc, {"app", "defKey", "rowId", "id"});
  t.async("app_super_kyc_transactions", app_super_kyc_transactions,
          {"app", "defKey", "rowId", "id", "account", "direction", "flagged", "q", "cursor", "limit"});
  t.async("app_acknowledge_super_kyc_finding", app_acknowledge_super_kyc_finding,
          {"app", "defKey", "rowId", "id", "findingId"});

  t.async("iso_network_roster", iso_network_roster, {"app"});
  t.async("run_iso_conflict_check", run_iso_conflict_check, {"input", "app"});
}

}  // namespace vantrel::features::compliance
