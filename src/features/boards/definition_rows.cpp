/*
 * Turns record-level commands into platform requests along two paths. Commands that answer
 * PassedOn build a route here, putting ids through key_of or route_id, and hand it to relay or
 * relay_long. Those that answer Result<Json> leave the request to the definitions or files feature
 * and return its result. The page's rows take a third way, as raw bytes. Bulk changes run inside
 * run_in_undo_group, whose options must reach the feature call. No state is kept here between
 * calls.
 */
#include "features/boards/definition_rows.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "features/definitions/definitions.hpp"
#include "features/files/files.hpp"
#include "records/rows.hpp"

namespace vantrel::features::boards {

namespace {

using api::Method;
using shell::App;

using Text = std::optional<std::string>;

// The one place that labels a key as "definition" for route_key, so the definition routes built
// below all treat the key alike.
RouteValue key_of(const std::string& key) {
  return route_key("definition", key);
}

// The suffix joins the template before the placeholders are filled, so it is literal route text:
// it must start with a slash and must not contain "{}", which would have no argument. With key
// "leads", row "r1" and suffix "/archive" the path is v1/definitions/leads/rows/r1/archive.
Route row_route(const std::string& key, const std::string& row_id, std::string_view suffix) {
  return make_route(std::string("v1/definitions/{}/rows/{}") + std::string(suffix),
                    {key_of(key), route_id("row", row_id)});
}

// "{route}?{narrowing}" with the narrowing's parameters already encoded; a refused route keeps its refusal.
Route narrowed(Route base, const std::optional<records::RowNarrowing>& narrowing) {
  // A missing narrowing becomes a default-constructed RowNarrowing, so both cases go through
  // narrowing_params and no separate branch is needed.
  return std::move(
      base.encoded_query(records::narrowing_params(narrowing.value_or(records::RowNarrowing{}))));
}

// --- Assignments and bulk edits -----------------------------------------------------------------------

Route assignee_route(const std::string& key, const std::string& row_id, const std::string& role,
                     const std::string& account_id) {
  // Placeholders are filled by position, so the order definition, row, role, account must match
  // the template. Key "leads", row "r1", role "owner" and account "a7" give
  // v1/definitions/leads/rows/r1/assignments/owner/a7.
  return route("v1/definitions/{}/rows/{}/assignments/{}/{}", key_of(key), route_id("row", row_id),
               route_id("role", role), route_id("account", account_id));
}

}  // namespace

// The page's rows exactly as the platform sent them: never parsed here.
Result<shell::BytesAnswer> app_definition_rows(App& app, std::string key, std::optional<bool> archived, Text view,
                                               Text deal_row_id) {
  // An absent archived flag counts as false. The view and the deal row id stay optional and are
  // passed on as they came, so their absence is handled where the path is built.
  auto bytes = api::get_raw(app, definitions::definition_rows_path(key, archived.value_or(false), view, deal_row_id));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return shell::BytesAnswer{std::move(*bytes)};
}

Result<Json> app_definition_row(App& app, std::string key, std::string row_id) {
  return definitions::get_definition_row(app, key, row_id);
}

// The narrowing travels in the query string, which lets this stay a GET without a body.
api::PassedOn app_definition_aggregates(App& app, std::string key,
                                        std::optional<records::RowNarrowing> narrowing) {
  return api::relay(app, Method::get, narrowed(route("v1/definitions/{}/aggregates", key_of(key)), narrowing));
}

// Treats a missing narrowing as app_definition_aggregates does, but hands over the narrowing
// itself, because the feature function builds this request.
Result<Json> app_definition_facets(App& app, std::string key, std::optional<records::RowNarrowing> narrowing) {
  return definitions::definition_facets(app, key, narrowing.value_or(records::RowNarrowing{}));
}

api::PassedOn app_definition_replies(App& app, std::string key) {
  return api::relay(app, Method::get, route("v1/definitions/{}/replies", key_of(key)));
}

// The column is a query value and not a path segment, so it goes through query() and not through
// route_id.
api::PassedOn app_definition_labels(App& app, std::string key, std::string column) {
  return api::relay(app, Method::get, route("v1/definitions/{}/labels", key_of(key)).query("column", column));
}

// "due" stands where row_route would put a row id, so the route is written out in full here.
api::PassedOn app_due_definition_rows(App& app, std::string key) {
  return api::relay(app, Method::get, route("v1/definitions/{}/rows/due", key_of(key)));
}

api::PassedOn app_definition_row_status_history(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, "/status-history"));
}

api::PassedOn app_definition_row_activity(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, "/activity"));
}

// Neither the status nor the notes are checked at this level; both are handed over as given, empty
// texts included.
Result<Json> app_set_definition_row_status(App& app, std::string key, std::string row_id, std::string status,
                                           std::string notes) {
  return definitions::set_row_status(app, key, row_id, std::move(status), std::move(notes));
}

Result<Json> app_convert_definition_row(App& app, std::string key, std::string row_id) {
  return definitions::convert_row(app, key, row_id);
}

// The path carries no row id, only the fixed word "onboard" in its place; the input is the request
// body, unchanged.
api::PassedOn app_onboard_lead(App& app, std::string key, Json input) {
  return api::relay(app, Method::post, route("v1/definitions/{}/rows/onboard", key_of(key)), std::move(input));
}

// The body has its "until" key in both cases: a given text is sent as a string, and an absent one
// as an explicit null, not as an empty object.
api::PassedOn app_snooze_definition_row(App& app, std::string key, std::string row_id, Text until) {
  return api::relay(app, Method::post, row_route(key, row_id, "/snooze"),
                    Json{{"until", until ? Json(std::move(*until)) : Json(nullptr)}});
}

// Sends no body: the path alone names the row and the change, as it does for archiving.
api::PassedOn app_reactivate_definition_row(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::post, row_route(key, row_id, "/reactivate"));
}

api::PassedOn app_archive_definition_row(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::post, row_route(key, row_id, "/archive"));
}

Result<Json> change_record_assignees(App& app, std::string key, std::vector<std::string> row_ids, std::string role,
                                     std::vector<std::string> add, std::vector<std::string> remove,
                                     Text undo_group) {
  // The lambda takes everything by reference, so it is valid only while this call is running. The
  // options it receives must be passed on, since they are what connects the request to the undo
  // group.
  return api::run_in_undo_group(undo_group, [&](const api::RequestOptions& options) {
    // The role is given up by the move, so the lambda is good for one run; a second run could find
    // the role emptied. The id lists are passed without a move.
    return definitions::change_row_assignments(app, key, row_ids, std::move(role), add, remove, options);
  });
}

// Adding and removing use the same assignee_route and differ only in the method, POST here and
// DELETE there, so a change to that path affects both.
api::PassedOn add_record_assignee(App& app, std::string key, std::string row_id, std::string role,
                                 std::string account_id) {
  return api::relay(app, Method::post, assignee_route(key, row_id, role, account_id));
}

api::PassedOn remove_record_assignee(App& app, std::string key, std::string row_id, std::string role,
                                     std::string account_id) {
  return api::relay(app, Method::del, assignee_route(key, row_id, role, account_id));
}

// Reads the path that assignee_route extends: the same "/assignments" segment, without a role or
// an account.
api::PassedOn list_record_assignments(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, "/assignments"));
}

Result<Json> app_act_on_definition_rows(App& app, std::string key, Json body, Text undo_group) {
  // The body is moved inside the lambda, so this one too can be run only once with its contents
  // intact.
  return api::run_in_undo_group(undo_group, [&](const api::RequestOptions& options) {
    return definitions::act_on_definition_rows(app, key, std::move(body), options);
  });
}

Result<Json> app_set_many_definition_cells(App& app, std::string key, std::vector<records::RowCells> rows,
                                           Text undo_group) {
  // The rows are passed without a move, so the lambda leaves the caller's cells in place for the
  // length of the call.
  return api::run_in_undo_group(undo_group, [&](const api::RequestOptions& options) {
    return definitions::set_many_definition_cells(app, key, rows, options);
  });
}

Result<Json> app_definition_groups(App& app, std::string key) {
  return definitions::list_definition_groups(app, key);
}

Result<Json> app_add_definition_group(App& app, std::string key, std::string name, std::string description,
                                      std::string colour) {
  return definitions::create_definition_group(app, key, std::move(name), std::move(description), std::move(colour));
}

// The patch is handed over whole; no field is picked out or defaulted here.
Result<Json> app_update_definition_group(App& app, std::string key, std::string group_id, Json patch) {
  return definitions::update_definition_group(app, key, group_id, std::move(patch));
}

Result<Json> app_delete_definition_group(App& app, std::string key, std::string group_id) {
  return definitions::delete_definition_group(app, key, group_id);
}

// Goes straight to the platform, so the group id needs its own route_id here, which the
// neighbouring group commands leave to the definitions feature.
api::PassedOn app_definition_group_rows(App& app, std::string key, std::string group_id) {
  return api::relay(app, Method::get,
                    route("v1/definitions/{}/groups/{}/rows", key_of(key), route_id("group", group_id)));
}

Result<Json> app_add_definition_group_rows(App& app, std::string key, std::string group_id,
                                           std::vector<std::string> ids) {
  return definitions::add_definition_group_rows(app, key, group_id, ids);
}

// Both group ids and the row ids go into the body, and the path names just the definition. The
// texts and the list are moved, as nothing reads them afterwards.
api::PassedOn app_move_definition_group_rows(App& app, std::string key, std::string from, std::string to,
                                             std::vector<std::string> ids) {
  return api::relay(app, Method::post, route("v1/definitions/{}/groups/move", key_of(key)),
                    Json{{"from", std::move(from)}, {"ids", std::move(ids)}, {"to", std::move(to)}});
}

// The board import, both plans and the cell reading wait on work that grows with the file.
api::PassedOn app_import_board(App& app, Json request) {
  return api::relay_long(app, Method::post, route("v1/boards/import"), std::move(request));
}

// Differs from the import itself only by the "/auto" segment, so the two routes must not be
// swapped.
api::PassedOn app_plan_board_import(App& app, Json request) {
  return api::relay_long(app, Method::post, route("v1/boards/import/auto"), std::move(request));
}

api::PassedOn app_read_import_cells(App& app, Json request) {
  return api::relay_long(app, Method::post, route("v1/boards/import/cells"), std::move(request));
}

// The counterpart of app_plan_board_import for an existing definition, which is why a key is in
// the path.
api::PassedOn app_plan_definition_import(App& app, std::string key, Json request) {
  return api::relay_long(app, Method::post, route("v1/definitions/{}/import/auto", key_of(key)), std::move(request));
}

// Uses the ordinary relay, unlike the imports above: the request starts a job, and
// app_definition_import_job reads that job in a separate call.
api::PassedOn app_start_definition_import_job(App& app, std::string key, Json request) {
  return api::relay(app, Method::post, route("v1/definitions/{}/import/jobs", key_of(key)), std::move(request));
}

api::PassedOn app_definition_import_job(App& app, std::string key, std::string job_id) {
  return api::relay(app, Method::get,
                    route("v1/definitions/{}/import/jobs/{}", key_of(key), route_id("import job", job_id)));
}

api::PassedOn app_remember_vocabulary(App& app, Json body) {
  return api::relay(app, Method::post, route("v1/workspace/vocabulary"), std::move(body));
}

// Both parameters are always written, an empty text included.
api::PassedOn app_suggest_vocabulary(App& app, std::string header, std::string prefix) {
  return api::relay(app, Method::get, route("v1/workspace/vocabulary").query("header", header).query("prefix", prefix));
}

api::PassedOn app_row_files(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, "/files"));
}

// Only the listing: the bytes go to the answer's `uploadUrl` from the page.
Result<Json> app_add_row_file(App& app, std::string key, std::string row_id, std::string name,
                              std::string content_type, int64_t size_bytes, std::string document_type) {
  // The listing takes document_type before size_bytes, the reverse of this command's own order.
  // Name, content type and document type are all strings, so swapping two of them would still
  // compile.
  return files::create_row_file_listing(app, key, row_id, name, content_type, document_type, size_bytes);
}

api::PassedOn app_row_document_checklist(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, "/documents/checklist"));
}

api::PassedOn app_row_document_requests(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, "/document-requests"));
}

}  // namespace vantrel::features::boards
