#pragma once

// Pages: a board or a definition, read and edited by one family of requests. Every page request is
// the page's route ("v1/boards/{id}" or "v1/definitions/{key}") joined to a suffix; the boards, deals,
// leads and merchants areas build their page requests here and send them with `send_page_request`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "features/definitions/column_policies.hpp"
#include "records/column_inputs.hpp"
#include "records/page_ref.hpp"
#include "records/rows.hpp"

namespace vantrel::features::definitions {

using api::Method;

// One prepared page request: the route (a refused value travels in it and fails the send before
// anything goes out), the body, and the method.
struct PageRequest {
  Route route;
  std::optional<Json> body;
  Method method = Method::get;
};

// "{page route}/{suffix}": the board id or definition key first, then the suffix's own "{}" values in
// order. Every value goes through the path encoder; a blank one is refused ("That board id is empty.",
// "That definition key is empty.", or its own value's sentence).
Route page_route(const records::PageRef& page, std::string_view suffix, const std::vector<RouteValue>& values = {});

// The route of a page's action buttons: a board's when the target is a UUID (36 bytes, "-" at 8, 13, 18
// and 23, hexadecimal digits of either case elsewhere), a definition's otherwise. A blank target is
// refused ("That page id is empty.").
Route actions_base_path(std::string_view target);
// The same route followed by a suffix ("/order", "/{}") and the suffix's own values.
Route actions_route(std::string_view target, std::string_view suffix, const std::vector<RouteValue>& values = {});

// --- The page request builders ---------------------------------------------------------------

// POST rows {"cells": cells}.
PageRequest page_row_create_request(const records::PageRef& page, Json cells);
// PATCH rows/{row} {"cells": cells}.
PageRequest page_row_update_request(const records::PageRef& page, std::string_view row_id, Json cells);
// POST rows/delete {"ids": ids}.
PageRequest page_rows_delete_request(const records::PageRef& page, const std::vector<std::string>& ids);
// POST columns with the given members of the new column.
PageRequest page_column_create_request(const records::PageRef& page, const records::NewColumn& column);
// PATCH columns/{column} with the given members of the patch; {} when nothing is given.
PageRequest page_column_update_request(const records::PageRef& page, std::string_view column_id,
                                       const records::ColumnPatch& patch);
// DELETE columns/{column}.
PageRequest page_column_delete_request(const records::PageRef& page, std::string_view column_id);
// PUT columns/{column}/calculation {"kind": kind}.
PageRequest page_column_calculation_request(const records::PageRef& page, std::string_view column_id,
                                            std::string kind);
// POST imports/{run}/undo, without a body.
PageRequest page_import_undo_request(const records::PageRef& page, std::string_view run_id);
// PUT column-policies/{column} with the two audiences.
PageRequest page_column_policy_set_request(const records::PageRef& page, std::string_view column_id,
                                           const records::ColumnAudience& visible_to,
                                           const records::ColumnAudience& editable_by);
// DELETE column-policies/{column}.
PageRequest page_column_policy_clear_request(const records::PageRef& page, std::string_view column_id);
// PUT grants/{account} {"level": level}.
PageRequest page_grant_set_request(const records::PageRef& page, std::string_view account_id, std::string level);
// DELETE grants/{account}.
PageRequest page_grant_delete_request(const records::PageRef& page, std::string_view account_id);
// PUT workspace-access {"level": level}, the level sent as given.
PageRequest page_workspace_access_set_request(const records::PageRef& page, std::string level);
// GET workspace-access.
PageRequest page_workspace_access_get_request(const records::PageRef& page);

// {"editableBy": ..., "visibleTo": ...}, each audience with all four of its members.
Json column_policy_body(const records::ColumnAudience& visible_to, const records::ColumnAudience& editable_by);

// --- Sending -----------------------------------------------------------------------------------

// The answer whole, `data` and all; an empty body is null. Inside an undo group, pass its options.
Result<Json> send_page_request(shell::App& app, const PageRequest& request, api::RequestOptions options = {});

// The answer must be JSON; the caller gets null.
Result<Json> confirm_page_request(shell::App& app, const PageRequest& request);

// The answer's `data` read as T.
template <class T>
Result<T> read_page_request(shell::App& app, const PageRequest& request) {
  return api::read_data<T>(app, request.method, request.route, request.body);
}

// The bytes of one slice of a page's rows, exactly as the platform sent them.
Result<std::string> list_page_rows(shell::App& app, const records::PageRef& page, const records::RowsWindow& window,
                                   const records::RowNarrowing& narrowing);

}  // namespace vantrel::features::definitions
