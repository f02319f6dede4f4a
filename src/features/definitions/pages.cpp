/*
 * Builds the requests that read and change a page, which is either a board or a definition, and
 * sends them. The builders only combine a route, an optional JSON body and a method into a
 * PageRequest, so nothing reaches the network until send_page_request or confirm_page_request
 * takes it. page_route picks the address family from the page's kind, while the actions routes
 * have only a target text and judge by its form. Row listing skips PageRequest and returns the raw
 * answer text.
 */
#include "features/definitions/pages.hpp"

#include <string>

namespace vantrel::features::definitions {

using records::PageRef;

namespace {

Json level_body(std::string level) {
  Json body = Json::object();
  body["level"] = std::move(level);
  return body;
}

Json cells_body(Json cells) {
  Json body = Json::object();
  body["cells"] = std::move(cells);
  return body;
}

// Checks the form only: 36 characters, hyphens at offsets 8, 13, 18 and 23, and hex digits
// everywhere else.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (hex_digit_value(text[i]) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The suffix is part of the pattern and may hold placeholders of its own. The page id fills the
// first one and values fill the rest in order, so "rows/{}" on a board becomes
// "v1/boards/{}/rows/{}" with the page id, then the row id.
Route page_route(const PageRef& page, std::string_view suffix, const std::vector<RouteValue>& values) {
  const bool board = page.kind == PageRef::Kind::Board;
  std::string pattern = board ? "v1/boards/{}/" : "v1/definitions/{}/";
  pattern.append(suffix);
  // A board is addressed by id and a definition by key, so each goes through its own route helper.
  std::vector<RouteValue> all{board ? route_id("board", page.id) : route_key("definition", page.id)};
  all.insert(all.end(), values.begin(), values.end());
  return make_route(pattern, all);
}

Route actions_base_path(std::string_view target) {
  return actions_route(target, "");
}

// A target in UUID form goes to the boards address and any other text to the definitions one.
// Unlike in page_route, no slash is added before the suffix, so a non-empty suffix has to bring
// its own.
Route actions_route(std::string_view target, std::string_view suffix, const std::vector<RouteValue>& values) {
  std::string pattern = is_uuid_text(target) ? "v1/boards/{}/actions" : "v1/definitions/{}/actions";
  pattern.append(suffix);
  std::vector<RouteValue> all{route_id("page", target)};
  all.insert(all.end(), values.begin(), values.end());
  return make_route(pattern, all);
}

PageRequest page_row_create_request(const PageRef& page, Json cells) {
  return {page_route(page, "rows"), cells_body(std::move(cells)), Method::post};
}

PageRequest page_row_update_request(const PageRef& page, std::string_view row_id, Json cells) {
  return {page_route(page, "rows/{}", {route_id("row", row_id)}), cells_body(std::move(cells)), Method::patch};
}

// Deletes several rows in one call by posting their ids in a body to "rows/delete", not by using
// the delete method.
PageRequest page_rows_delete_request(const PageRef& page, const std::vector<std::string>& ids) {
  Json body = Json::object();
  body["ids"] = ids;
  return {page_route(page, "rows/delete"), std::move(body), Method::post};
}

PageRequest page_column_create_request(const PageRef& page, const records::NewColumn& column) {
  Json body = Json::object();
  body["label"] = column.label;
  body["kind"] = column.kind;
  // Optional settings are written only when present, so an unset one is absent from the body
  // instead of null. The test is for presence, not value: an alignEnd of false is still sent.
  if (column.source) body["source"] = *column.source;
  if (column.priority) body["priority"] = *column.priority;
  if (column.minWidth) body["minWidth"] = *column.minWidth;
  if (column.alignEnd) body["alignEnd"] = *column.alignEnd;
  // A config that is present but null is treated like an unset one.
  if (column.config && !column.config->is_null()) body["config"] = *column.config;
  return {page_route(page, "columns"), std::move(body), Method::post};
}

PageRequest page_column_update_request(const PageRef& page, std::string_view column_id,
                                       const records::ColumnPatch& patch) {
  // Only the members set in the patch are written, so a patch with nothing set sends an empty
  // object. A null config is left out too, which means this request cannot carry a null to reset
  // it.
  Json body = Json::object();
  if (patch.label) body["label"] = *patch.label;
  if (patch.defaultEnabled) body["defaultEnabled"] = *patch.defaultEnabled;
  if (patch.minWidth) body["minWidth"] = *patch.minWidth;
  if (patch.alignEnd) body["alignEnd"] = *patch.alignEnd;
  if (patch.config && !patch.config->is_null()) body["config"] = *patch.config;
  if (patch.starred) body["starred"] = *patch.starred;
  return {page_route(page, "columns/{}", {route_id("column", column_id)}), std::move(body), Method::patch};
}

PageRequest page_column_delete_request(const PageRef& page, std::string_view column_id) {
  return {page_route(page, "columns/{}", {route_id("column", column_id)}), std::nullopt, Method::del};
}

PageRequest page_column_calculation_request(const PageRef& page, std::string_view column_id, std::string kind) {
  Json body = Json::object();
  body["kind"] = std::move(kind);
  return {page_route(page, "columns/{}/calculation", {route_id("column", column_id)}), std::move(body),
          Method::put};
}

PageRequest page_import_undo_request(const PageRef& page, std::string_view run_id) {
  return {page_route(page, "imports/{}/undo", {route_id("run", run_id)}), std::nullopt, Method::post};
}

// Both audiences are always written, so a caller that wants to change one must also supply the
// other.
Json column_policy_body(const records::ColumnAudience& visible_to, const records::ColumnAudience& editable_by) {
  Json body = Json::object();
  body["visibleTo"] = records::to_value(visible_to);
  body["editableBy"] = records::to_value(editable_by);
  return body;
}

PageRequest page_column_policy_set_request(const PageRef& page, std::string_view column_id,
                                           const records::ColumnAudience& visible_to,
                                           const records::ColumnAudience& editable_by) {
  return {page_route(page, "column-policies/{}", {route_id("column", column_id)}),
          column_policy_body(visible_to, editable_by), Method::put};
}

PageRequest page_column_policy_clear_request(const PageRef& page, std::string_view column_id) {
  return {page_route(page, "column-policies/{}", {route_id("column", column_id)}), std::nullopt, Method::del};
}

// The account is named in the route and only the level travels in the body;
// page_grant_delete_request uses the same route without a body.
PageRequest page_grant_set_request(const PageRef& page, std::string_view account_id, std::string level) {
  return {page_route(page, "grants/{}", {route_id("account", account_id)}), level_body(std::move(level)),
          Method::put};
}

PageRequest page_grant_delete_request(const PageRef& page, std::string_view account_id) {
  return {page_route(page, "grants/{}", {route_id("account", account_id)}), std::nullopt, Method::del};
}

PageRequest page_workspace_access_set_request(const PageRef& page, std::string level) {
  return {page_route(page, "workspace-access"), level_body(std::move(level)), Method::put};
}

PageRequest page_workspace_access_get_request(const PageRef& page) {
  return {page_route(page, "workspace-access"), std::nullopt, Method::get};
}

// The options are taken by value and moved on to the relay, while the request is only read and can
// be used again.
Result<Json> send_page_request(shell::App& app, const PageRequest& request, api::RequestOptions options) {
  return api::relay(app, request.method, request.route, request.body, std::move(options));
}

// Takes the same PageRequest as send_page_request but passes it to api::confirm, without request
// options.
Result<Json> confirm_page_request(shell::App& app, const PageRequest& request) {
  return api::confirm(app, request.method, request.route, request.body);
}

Result<std::string> list_page_rows(shell::App& app, const PageRef& page, const records::RowsWindow& window,
                                   const records::RowNarrowing& narrowing) {
  Route rows = records::page_rows_route(page, window, narrowing);
  // The route's text is checked before anything is sent, so a route that cannot be written out
  // returns its own error and no request is made. The check has to precede the move of rows below.
  if (auto refused = rows.text(); !refused) return std::unexpected(std::move(refused.error()));
  return api::get_raw(app, std::move(rows));
}

}  // namespace vantrel::features::definitions
