/*
 * Implements the commands for boards, column options, formulas, action buttons, copying and the
 * workspace, and registers them with the other commands of the feature. A handler turns its
 * arguments into a route and, where needed, a JSON body, then hands both to an api helper: get and
 * read_data yield typed values, confirm serves changes that answer with plain Json, and relay
 * passes the answer on. Board, column, option and action ids go through route_id before they enter
 * a path. The handlers keep no state between calls.
 */
#include "features/boards/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "features/boards/definition_rows.hpp"
#include "features/boards/overview_layouts.hpp"
#include "features/boards/records.hpp"
#include "features/definitions/definitions.hpp"
#include "records/board_columns.hpp"
#include "records/column_inputs.hpp"

namespace vantrel::features::boards {

namespace {

using api::Method;
using definitions::actions_base_path;
using definitions::actions_route;
using records::BoardColumnOption;
using records::NewBoardColumn;
using shell::App;
using shell::JsonObject;

using Text = std::optional<std::string>;

// Sets `key` only when the optional argument was given (absent and null are both "not given").
template <class T>
void put_given(Json& body, const char* key, const std::optional<T>& value) {
  // The test is on the optional, not on the value inside it: an empty text or `false` is a given
  // value and is sent.
  if (value) body[key] = *value;
}

// The columns of a new board as the platform takes them: {"kind","label"} each, in the given order.
Json new_board_columns_json(const std::vector<NewBoardColumn>& columns) {
  // Starting from an array makes an empty list go out as [], where a default Json would be null.
  Json out = Json::array();
  // The braces form an object because each inner pair begins with a text. Only these two fields
  // are sent, so a field added to NewBoardColumn must be added here as well.
  for (const auto& column : columns) out.push_back(Json{{"kind", column.kind}, {"label", column.label}});
  return out;
}

// Shared by the update, record tab and delete commands, so that a board id is treated alike in all
// three.
Route board_route(const std::string& id) {
  return route("v1/boards/{}", route_id("board", id));
}

// All three ids are plain strings, so swapped arguments would still compile; keep the order board,
// column, option, as in the path.
Route option_route(const std::string& board_id, const std::string& column_id, const std::string& option_id) {
  return route("v1/boards/{}/columns/{}/options/{}", route_id("board", board_id), route_id("column", column_id),
               route_id("option", option_id));
}

// --- Boards ---------------------------------------------------------------------------------------

Result<std::vector<Board>> list_boards(App& app) {
  return api::get<std::vector<Board>>(app, route("v1/boards"));
}

// All three keys are always sent, even when a text is empty or the column list is [].
Result<Board> create_board(App& app, std::string name, std::string purpose, std::vector<NewBoardColumn> columns) {
  Json body{{"name", std::move(name)}, {"purpose", std::move(purpose)}, {"columns", new_board_columns_json(columns)}};
  return api::read_data<Board>(app, Method::post, route("v1/boards"), std::move(body));
}

Result<Board> update_board(App& app, std::string id, Text name, Text purpose, Text view) {
  // Starts as an object so that a call without any change sends {} and not null.
  Json body = Json::object();
  put_given(body, "name", name);
  put_given(body, "purpose", purpose);
  put_given(body, "view", view);
  return api::read_data<Board>(app, Method::patch, board_route(id), std::move(body));
}

Result<Board> set_board_record_tabs(App& app, std::string id, std::optional<std::vector<std::string>> record_tabs) {
  // Unlike in update_board, the key is always present. No value goes out as null and an empty list
  // as [], so the two remain distinct. Both branches are wrapped in Json because the conditional
  // needs one common type.
  Json body{{"recordTabs", record_tabs ? Json(*record_tabs) : Json(nullptr)}};
  return api::read_data<Board>(app, Method::patch, board_route(id), std::move(body));
}

Result<Json> delete_board(App& app, std::string id) {
  return api::confirm(app, Method::del, board_route(id));
}

// --- Column options and formulas -------------------------------------------------------------------

Result<BoardColumnOption> add_board_column_option(App& app, std::string board_id, std::string column_id,
                                                  std::string label, std::string tone) {
  // Returns the new option as a typed record, whereas the update, remove and reorder commands
  // below only confirm.
  return api::read_data<BoardColumnOption>(
      app, Method::post,
      route("v1/boards/{}/columns/{}/options", route_id("board", board_id), route_id("column", column_id)),
      Json{{"label", std::move(label)}, {"tone", std::move(tone)}});
}

Result<Json> update_board_column_option(App& app, std::string board_id, std::string column_id, std::string option_id,
                                        Text label, Text tone, Text group_label) {
  Json body = Json::object();
  put_given(body, "label", label);
  put_given(body, "tone", tone);
  // The group label can be set only through this update; add_board_column_option does not take
  // one.
  put_given(body, "groupLabel", group_label);
  return api::confirm(app, Method::patch, option_route(board_id, column_id, option_id), std::move(body));
}

Result<Json> remove_board_column_option(App& app, std::string board_id, std::string column_id,
                                        std::string option_id) {
  return api::confirm(app, Method::del, option_route(board_id, column_id, option_id));
}

// Sends the list exactly as given, in one request for the whole column. The path ends in `order`,
// at the place where option_route puts an option id.
Result<Json> reorder_board_column_options(App& app, std::string board_id, std::string column_id,
                                          std::vector<std::string> order) {
  return api::confirm(
      app, Method::put,
      route("v1/boards/{}/columns/{}/options/order", route_id("board", board_id), route_id("column", column_id)),
      Json{{"order", std::move(order)}});
}

// The expression travels as plain text; it is not parsed or checked on this side.
Result<Json> update_board_formula(App& app, std::string board_id, std::string column_id, std::string expression) {
  return api::confirm(
      app, Method::put,
      route("v1/boards/{}/columns/{}/formula", route_id("board", board_id), route_id("column", column_id)),
      Json{{"expression", std::move(expression)}});
}

// `input` is the whole body, whatever it holds; null goes out as the text null.
api::PassedOn preview_formula(App& app, Json input) {
  // The body is not wrapped in an object as in the other commands, so the caller decides its full
  // shape.
  return api::relay(app, Method::post, route("v1/formulas/preview"), std::move(input));
}

// --- Action buttons -----------------------------------------------------------------------------------

Result<std::vector<BoardActionRow>> list_board_actions(App& app, std::string target) {
  // `target` is not put into a path here: actions_base_path and actions_route turn it into one,
  // which keeps the action commands on a common base.
  return api::get<std::vector<BoardActionRow>>(app, actions_base_path(target));
}

Result<BoardActionRow> add_board_action(App& app, std::string target, std::string label, std::string icon,
                                        std::string kind, JsonObject config) {
  // All four keys are always sent, in contrast to the update below, which sends only what was
  // given.
  Json body{{"config", Json(std::move(config))}, {"icon", std::move(icon)}, {"kind", std::move(kind)},
            {"label", std::move(label)}};
  return api::read_data<BoardActionRow>(app, Method::post, actions_base_path(target), std::move(body));
}

Result<Json> update_board_action(App& app, std::string target, std::string action_id, Text label, Text icon,
                                 std::optional<JsonObject> config, std::optional<bool> enabled) {
  Json body = Json::object();
  put_given(body, "label", label);
  put_given(body, "icon", icon);
  // Handled apart from put_given, which takes its value by const reference and would copy the
  // whole object; here it is moved.
  if (config) body["config"] = Json(std::move(*config));
  // Switching a button off works because put_given looks at the optional: `false` gives
  // {"enabled":false}, while none leaves the key out.
  put_given(body, "enabled", enabled);
  // The suffix holds one placeholder, and the list supplies the id for it; the number of both must
  // agree.
  return api::confirm(app, Method::patch, actions_route(target, "/{}", {route_id("action", action_id)}),
                      std::move(body));
}

Result<Json> reorder_board_actions(App& app, std::string target, std::vector<std::string> order) {
  // This suffix has no placeholder, so no id list is passed.
  return api::confirm(app, Method::put, actions_route(target, "/order"), Json{{"order", std::move(order)}});
}

Result<Json> remove_board_action(App& app, std::string target, std::string action_id) {
  return api::confirm(app, Method::del, actions_route(target, "/{}", {route_id("action", action_id)}));
}

// --- Copy and transfer preview -----------------------------------------------------------------------

Result<BoardCopy> copy_board(App& app, std::string from, std::string name, bool rows) {
  // The source board goes in the body, not in the path, so it does not pass through route_id.
  // `rows` is sent in either case, as true or false.
  return api::read_data<BoardCopy>(app, Method::post, route("v1/boards/copy"),
                                   Json{{"from", std::move(from)}, {"name", std::move(name)}, {"rows", rows}});
}

// The source id keeps only letters, digits and "-._~" in the route; the answer's `data` comes back as
// it is, whatever its shape.
Result<Json> preview_board_transfer(App& app, std::string source_board_id, std::string target_board_id,
                                    std::optional<Json> mapping) {
  // A missing mapping becomes {}, so the key is always present. The target id goes in the body
  // unchanged; only the source id is filtered for the path.
  Json body{{"mapping", mapping ? std::move(*mapping) : Json::object()},
            {"targetBoardId", std::move(target_board_id)}};
  return api::read_data<Json>(
      app, Method::post,
      route("v1/boards/{}/transfer-preview", unreserved_only(route_id("board", source_board_id))),
      std::move(body));
}

// --- Workspace ------------------------------------------------------------------------------------------

Result<std::vector<WorkspaceMember>> list_workspace_members(App& app) {
  return api::get<std::vector<WorkspaceMember>>(app, route("v1/workspace/members"));
}

// The command is called dashboard_summary, but it reads the workspace summary route; search for
// both when changing either.
Result<WorkspaceSummary> dashboard_summary(App& app) {
  return api::get<WorkspaceSummary>(app, route("v1/workspace/summary"));
}

}  // namespace

// Each entry gives the command name, the handler and its argument names. The names stand in the
// order of the handler's parameters, in camelCase: `record_tabs` in C++ is "recordTabs" here. Many
// neighbouring parameters share a type, so a swapped pair would not show up as a compile error;
// change the handler and its list together.
void register_commands(shell::CommandTable& t) {
  t.async("list_boards", list_boards, {"app"});
  t.async("create_board", create_board, {"app", "name", "purpose", "columns"});
  t.async("update_board", update_board, {"app", "id", "name", "purpose", "view"});
  // The only board setting with a command of its own, because update_board has no way to send null
  // for a key.
  t.async("set_board_record_tabs", set_board_record_tabs, {"app", "id", "recordTabs"});
  t.async("delete_board", delete_board, {"app", "id"});

  t.async("add_board_column_option", add_board_column_option, {"app", "boardId", "columnId", "label", "tone"});
  // Seven names for seven parameters; the last three are the optional ones that may be absent.
  t.async("update_board_column_option", update_board_column_option,
          {"app", "boardId", "columnId", "optionId", "label", "tone", "groupLabel"});
  t.async("remove_board_column_option", remove_board_column_option, {"app", "boardId", "columnId", "optionId"});
  t.async("reorder_board_column_options", reorder_board_column_options, {"app", "boardId", "columnId", "order"});
  t.async("update_board_formula", update_board_formula, {"app", "boardId", "columnId", "expression"});
  t.async("preview_formula", preview_formula, {"app", "input"});

  t.async("list_board_actions", list_board_actions, {"app", "target"});
  t.async("add_board_action", add_board_action, {"app", "target", "label", "icon", "kind", "config"});
  t.async("update_board_action", update_board_action,
          {"app", "target", "actionId", "label", "icon", "config", "enabled"});
  t.async("reorder_board_actions", reorder_board_actions, {"app", "target", "order"});
  t.async("remove_board_action", remove_board_action, {"app", "target", "actionId"});

  t.async("copy_board", copy_board, {"app", "from", "name", "rows"});
  t.async("preview_board_transfer", preview_board_transfer, {"app", "sourceBoardId", "targetBoardId", "mapping"});

  t.async("list_workspace_members", list_workspace_members, {"app"});
  t.async("dashboard_summary", dashboard_summary, {"app"});
  // From here on the handlers are not defined above but come from the included headers; this table
  // only ties them to command names and argument names.
  t.async("app_definition_rows", app_definition_rows, {"app", "key", "archived", "view", "dealRowId"});
  t.async("app_definition_row", app_definition_row, {"app", "key", "rowId"});
  t.async("app_definition_aggregates", app_definition_aggregates, {"app", "key", "narrowing"});
  t.async("app_definition_facets", app_definition_facets, {"app", "key", "narrowing"});
  t.async("app_definition_replies", app_definition_replies, {"app", "key"});
  t.async("app_definition_labels", app_definition_labels, {"app", "key", "column"});
  t.async("app_due_definition_rows", app_due_definition_rows, {"app", "key"});

  t.async("app_definition_row_status_history", app_definition_row_status_history, {"app", "key", "rowId"});
  t.async("app_definition_row_activity", app_definition_row_activity, {"app", "key", "rowId"});
  t.async("app_set_definition_row_status", app_set_definition_row_status,
          {"app", "key", "rowId", "status", "notes"});
  t.async("app_convert_definition_row", app_convert_definition_row, {"app", "key", "rowId"});
  t.async("app_onboard_lead", app_onboard_lead, {"app", "key", "input"});
  t.async("app_snooze_definition_row", app_snooze_definition_row, {"app", "key", "rowId", "until"});
  t.async("app_reactivate_definition_row", app_reactivate_definition_row, {"app", "key", "rowId"});
  t.async("app_archive_definition_row", app_archive_definition_row, {"app", "key", "rowId"});

  // Takes several rows and both an add and a remove list, plus an `undoGroup`. The two commands
  // that follow handle one row and one account and take no undo group.
  t.async("change_record_assignees", change_record_assignees,
          {"app", "key", "rowIds", "role", "add", "remove", "undoGroup"});
  t.async("add_record_assignee", add_record_assignee, {"app", "key", "rowId", "role", "accountId"});
  t.async("remove_record_assignee", remove_record_assignee, {"app", "key", "rowId", "role", "accountId"});
  t.async("list_record_assignments", list_record_assignments, {"app", "key", "rowId"});
  // Like change_record_assignees, the two bulk commands here take an `undoGroup`.
  t.async("app_act_on_definition_rows", app_act_on_definition_rows, {"app", "key", "body", "undoGroup"});
  t.async("app_set_many_definition_cells", app_set_many_definition_cells,
          {"app", "key", "rows", "undoGroup"});

  t.async("app_definition_groups", app_definition_groups, {"app", "key"});
  t.async("app_add_definition_group", app_add_definition_group,
          {"app", "key", "name", "description", "colour"});
  t.async("app_update_definition_group", app_update_definition_group, {"app", "key", "groupId", "patch"});
  t.async("app_delete_definition_group", app_delete_definition_group, {"app", "key", "groupId"});
  t.async("app_definition_group_rows", app_definition_group_rows, {"app", "key", "groupId"});
  t.async("app_add_definition_group_rows", app_add_definition_group_rows, {"app", "key", "groupId", "ids"});
  // Names two groups, `from` and `to`, where the other group row commands take a single `groupId`.
  t.async("app_move_definition_group_rows", app_move_definition_group_rows,
          {"app", "key", "from", "to", "ids"});

  // The board import commands take just a request, while the definition import commands further
  // down also need the `key` of an existing definition.
  t.async("app_plan_board_import", app_plan_board_import, {"app", "request"});
  t.async("app_import_board", app_import_board, {"app", "request"});
  t.async("app_read_import_cells", app_read_import_cells, {"app", "request"});
  t.async("app_plan_definition_import", app_plan_definition_import, {"app", "key", "request"});
  t.async("app_start_definition_import_job", app_start_definition_import_job, {"app", "key", "request"});
  // Takes the `jobId` of an import job rather than the request that
  // app_start_definition_import_job is given.
  t.async("app_definition_import_job", app_definition_import_job, {"app", "key", "jobId"});
  // The vocabulary commands take no `key`, so they are not tied to one definition by their
  // arguments.
  t.async("app_remember_vocabulary", app_remember_vocabulary, {"app", "body"});
  t.async("app_suggest_vocabulary", app_suggest_vocabulary, {"app", "header", "prefix"});

  t.async("app_row_files", app_row_files, {"app", "key", "rowId"});
  // The arguments describe the file by name, type and size; none of them carries its content.
  t.async("app_add_row_file", app_add_row_file,
          {"app", "key", "rowId", "name", "contentType", "sizeBytes", "documentType"});
  t.async("app_row_document_checklist", app_row_document_checklist, {"app", "key", "rowId"});
  t.async("app_row_document_requests", app_row_document_requests, {"app", "key", "rowId"});
  // In the three layout commands `app` stands last, not first as in the rest of this table,
  // because the list must follow the handler's own parameter order.
  t.async("get_overview_layout", get_overview_layout, {"view", "app"});
  t.async("save_overview_layout", save_overview_layout, {"order", "visibility", "scope", "view", "app"});
  t.async("reset_overview_layout", reset_overview_layout, {"scope", "view", "app"});
}

}  // namespace vantrel::features::boards
