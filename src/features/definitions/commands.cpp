/*
 * Answers the interface's commands on pages, packs, undo and imports, and binds command names to
 * these handlers and to others from the included headers. A page handler turns its arguments into
 * a request and picks a sender by the result it needs: plain JSON, a decoded record or a
 * confirmation. Failures travel back as the error of the Result, while the two undo commands hand
 * on what api::relay gives. The handlers here keep no state between calls, and register_commands
 * is the one function visible outside.
 */
#include "features/definitions/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/definitions/pages.hpp"
#include "features/definitions/record_commands.hpp"
#include "features/definitions/requests.hpp"
#include "records/board_columns.hpp"
#include "records/definitions.hpp"

namespace vantrel::features::definitions {

namespace {

using records::PageRef;
using shell::App;
using shell::JsonObject;

// The undo history asks for this many entries unless told, and never for more than the cap.
constexpr uint32_t kUndoHistoryDefault = 20;
constexpr uint32_t kUndoHistoryCap = 100;

// --- Catalogue ------------------------------------------------------------------------------------

Result<std::vector<records::BoardDefinition>> definition_catalogue(App& app) {
  return list_definitions<records::BoardDefinition>(app);
}

Result<Json> list_packs(App& app) {
  return api::get<Json>(app, route("v1/packs"));
}

// --- Rows -------------------------------------------------------------------------------------------

Result<shell::BytesAnswer> app_page_rows_page(App& app, PageRef page, std::optional<bool> archived, uint32_t limit,
                                               uint32_t offset, std::optional<std::string> sort,
                                               std::optional<std::string> dir,
                                               std::optional<records::RowNarrowing> narrowing) {
  // Filled by position, so the order must stay that of RowsWindow's fields: archived, limit,
  // offset, sort, dir. An absent `archived` asks for rows that are not archived.
  const records::RowsWindow window{archived.value_or(false), limit, offset, std::move(sort), std::move(dir)};
  // Without a narrowing a default-constructed one is passed, so the call below has a single form
  // for both cases.
  auto bytes = list_page_rows(app, page, window, narrowing.value_or(records::RowNarrowing{}));
  // The error is wrapped again because this Result has another value type than `bytes`; returning
  // `bytes` itself would not carry the failure across. The same step recurs below wherever the
  // value is converted.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The rows are moved on as bytes and not parsed into Json here, which spares a large page a
  // decode and a second encode.
  return shell::BytesAnswer{std::move(*bytes)};
}

Result<Json> app_add_page_row(App& app, PageRef page, JsonObject cells) {
  return send_page_request(app, page_row_create_request(page, Json(std::move(cells))));
}

Result<Json> app_set_page_row_cells(App& app, PageRef page, std::string row_id, JsonObject cells,
                                    std::optional<std::string> undo_group) {
  // Built before the group is entered, so the callback only has to send it.
  const PageRequest request = page_row_update_request(page, row_id, Json(std::move(cells)));
  return api::run_in_undo_group(undo_group, [&](api::RequestOptions options) {
    // The options come from run_in_undo_group and have to be passed on; sending without them would
    // leave the write outside the caller's undo group.
    return send_page_request(app, request, std::move(options));
  });
}

Result<Json> app_delete_page_rows(App& app, PageRef page, std::vector<std::string> ids) {
  // An empty `ids` is not stopped here: the request is built and sent all the same.
  return send_page_request(app, page_rows_delete_request(page, ids));
}

// --- Undo ---------------------------------------------------------------------------------------------

api::PassedOn app_undo_history(App& app, std::optional<uint32_t> limit) {
  // Out-of-range limits are pulled in rather than refused: none gives 20, 0 gives 1 and 500 gives
  // 100.
  const uint32_t asked = std::clamp(limit.value_or(kUndoHistoryDefault), uint32_t{1}, kUndoHistoryCap);
  return api::relay(app, Method::get, route("v1/undo/history").query("limit", asked));
}

api::PassedOn app_undo_last(App& app, std::optional<std::string> op) {
  Route r = route("v1/undo/last");
  if (op) {
    // The trimmed text is a view into `op`, which is a by-value parameter and so outlives its use
    // here.
    const std::string_view trimmed = text::trim_white_space(*op);
    // A blank `op` is treated like an absent one: "  " sends no query member, while " abc " sends
    // op=abc.
    if (!trimmed.empty()) r.query("op", trimmed);
  }
  // The body is an empty object in both cases; `op` travels in the query only.
  return api::relay(app, Method::post, r, Json::object());
}

// --- Columns ------------------------------------------------------------------------------------------

// The created column, read as the record of the page's kind and handed on as a value.
Result<Json> add_page_column(App& app, PageRef page, records::NewColumn column) {
  const PageRequest request = page_column_create_request(page, column);
  // The record type is a template argument and must be known at compile time, hence one branch per
  // type. Page kinds other than Board are read as DefinitionColumn.
  if (page.kind == PageRef::Kind::Board) {
    auto created = read_page_request<records::BoardColumn>(app, request);
    if (!created) return std::unexpected(std::move(created.error()));
    // Going through the record means the caller gets the column as the record writes it, not the
    // raw answer.
    return records::to_value(*created);
  }
  auto created = read_page_request<records::DefinitionColumn>(app, request);
  if (!created) return std::unexpected(std::move(created.error()));
  return records::to_value(*created);
}

Result<Json> update_page_column(App& app, PageRef page, std::string column_id, records::ColumnPatch patch) {
  return confirm_page_request(app, page_column_update_request(page, column_id, patch));
}

Result<Json> remove_page_column(App& app, PageRef page, std::string column_id) {
  return confirm_page_request(app, page_column_delete_request(page, column_id));
}

Result<Json> set_page_column_calculation(App& app, PageRef page, std::string column_id, std::string kind) {
  return confirm_page_request(app, page_column_calculation_request(page, column_id, std::move(kind)));
}

// --- Column policies ----------------------------------------------------------------------------------

Result<std::vector<records::ColumnPolicy>> list_page_column_policies(App& app, PageRef page) {
  // The policies arrive inside an object; the wrapper is dropped here and the caller gets the bare
  // list.
  auto list = read_page_request<records::ColumnPolicyList>(app, {page_route(page, "column-policies")});
  if (!list) return std::unexpected(std::move(list.error()));
  // The explicit move is needed because `policies` is a member of a local, which a return
  // statement would otherwise copy.
  return std::move(list->policies);
}

Result<records::ColumnPolicy> set_page_column_policy(App& app, PageRef page, std::string column_id,
                                                     records::ColumnAudience visible_to,
                                                     records::ColumnAudience editable_by) {
  // Both audiences have the same type, so swapping them would compile and silently exchange who
  // sees the column with who edits it.
  return read_page_request<records::ColumnPolicy>(
      app, page_column_policy_set_request(page, column_id, visible_to, editable_by));
}

Result<Json> clear_page_column_policy(App& app, PageRef page, std::string column_id) {
  return confirm_page_request(app, page_column_policy_clear_request(page, column_id));
}

Result<records::EffectiveColumnPolicy> effective_page_column_policy(App& app, PageRef page) {
  return read_page_request<records::EffectiveColumnPolicy>(app, {page_route(page, "column-policies/effective")});
}

// --- Grants and workspace access ----------------------------------------------------------------------

Result<std::vector<records::BoardGrant>> list_page_grants(App& app, PageRef page) {
  // Asks for a vector directly, unlike the policy list above, which is read through a record of
  // its own.
  return read_page_request<std::vector<records::BoardGrant>>(app, {page_route(page, "grants")});
}

Result<records::BoardGrant> set_page_grant(App& app, PageRef page, std::string account_id, std::string level) {
  return read_page_request<records::BoardGrant>(app, page_grant_set_request(page, account_id, std::move(level)));
}

Result<Json> remove_page_grant(App& app, PageRef page, std::string account_id) {
  return confirm_page_request(app, page_grant_delete_request(page, account_id));
}

// The bare level text, as the platform has it after the call.
Result<std::string> page_workspace_access(App& app, PageRef page) {
  // Reading and setting share page_workspace_access_request and differ only in the request given
  // to it, so both take the level from the answer in the same way.
  auto level = page_workspace_access_request(app, page_workspace_access_get_request(page));
  if (!level) return std::unexpected(std::move(level.error()));
  return std::move(level->level);
}

Result<std::string> set_page_workspace_access(App& app, PageRef page, std::string level) {
  auto saved = page_workspace_access_request(app, page_workspace_access_set_request(page, std::move(level)));
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Returns the level from the answer and not the argument, so the interface shows what the
  // platform holds even if that differs from what was asked.
  return std::move(saved->level);
}

// --- Imports ------------------------------------------------------------------------------------------

Result<Json> app_page_imports(App& app, PageRef page) {
  return send_page_request(app, {page_route(page, "imports")});
}

Result<Json> app_undo_page_import(App& app, PageRef page, std::string run_id) {
  return send_page_request(app, page_import_undo_request(page, run_id));
}

}  // namespace

// C++ keeps no parameter names at run time, so each list names the handler's parameters by
// position, starting with "app" for the App reference. The names are the interface's spelling:
// "rowId" fills `row_id`. A parameter added, removed or moved in a handler needs the same change
// in its list; two neighbours of one type could otherwise trade values without a compile error.
void register_commands(shell::CommandTable& t) {
  t.async("list_definitions", definition_catalogue, {"app"});
  t.async("list_packs", list_packs, {"app"});

  t.async("app_page_rows_page", app_page_rows_page,
          {"app", "page", "archived", "limit", "offset", "sort", "dir", "narrowing"});
  t.async("app_add_page_row", app_add_page_row, {"app", "page", "cells"});
  // `undoGroup` is optional in the handler, so a single edit can be sent without a group.
  t.async("app_set_page_row_cells", app_set_page_row_cells, {"app", "page", "rowId", "cells", "undoGroup"});
  t.async("app_delete_page_rows", app_delete_page_rows, {"app", "page", "ids"});

  t.async("app_undo_history", app_undo_history, {"app", "limit"});
  t.async("app_undo_last", app_undo_last, {"app", "op"});

  t.async("add_page_column", add_page_column, {"app", "page", "column"});
  t.async("update_page_column", update_page_column, {"app", "page", "columnId", "patch"});
  t.async("remove_page_column", remove_page_column, {"app", "page", "columnId"});
  t.async("set_page_column_calculation", set_page_column_calculation, {"app", "page", "columnId", "kind"});

  t.async("list_page_column_policies", list_page_column_policies, {"app", "page"});
  // "visibleTo" must stay before "editableBy", as in the handler, since both fill a
  // ColumnAudience.
  t.async("set_page_column_policy", set_page_column_policy, {"app", "page", "columnId", "visibleTo", "editableBy"});
  t.async("clear_page_column_policy", clear_page_column_policy, {"app", "page", "columnId"});
  t.async("effective_page_column_policy", effective_page_column_policy, {"app", "page"});

  t.async("list_page_grants", list_page_grants, {"app", "page"});
  t.async("set_page_grant", set_page_grant, {"app", "page", "accountId", "level"});
  t.async("remove_page_grant", remove_page_grant, {"app", "page", "accountId"});
  t.async("page_workspace_access", page_workspace_access, {"app", "page"});
  t.async("set_page_workspace_access", set_page_workspace_access, {"app", "page", "level"});

  t.async("app_page_imports", app_page_imports, {"app", "page"});
  t.async("app_undo_page_import", app_undo_page_import, {"app", "page", "runId"});
  t.async("app_search", app_search, {"app", "q", "limit", "offset"});

  // These commands address a record by "key" and "rowId" instead of a "page". Their handlers are
  // declared in the included headers, so check the order of names against those declarations.
  t.async("app_record_feed", app_record_feed, {"app", "key", "rowId", "kind", "cursor", "limit"});
  t.async("app_set_feed_reaction", app_set_feed_reaction,
          {"app", "key", "rowId", "itemKind", "itemId", "emoji"});
  t.async("app_clear_feed_reaction", app_clear_feed_reaction, {"app", "key", "rowId", "itemKind", "itemId"});

  t.async("app_follow_record", app_follow_record, {"app", "key", "rowId"});
  t.async("app_unfollow_record", app_unfollow_record, {"app", "key", "rowId"});
  t.async("app_record_subrecords", app_record_subrecords, {"app", "key", "rowId"});
  t.async("app_add_record_subrecord", app_add_record_subrecord,
          {"app", "key", "rowId", "childKey", "childRowId", "cells", "position"});
  t.async("app_detach_record_subrecord", app_detach_record_subrecord, {"app", "key", "rowId", "linkId"});
  t.async("app_definition_child_pages", app_definition_child_pages, {"app", "key"});
  t.async("app_set_definition_child_pages", app_set_definition_child_pages, {"app", "key", "pages"});

  t.async("add_definition_status", add_definition_status,
          {"app", "key", "value", "label", "tone", "groupLabel", "isTerminal"});
  // An update finds its status by "statusId", where adding one passes a "value"; "isActive" and
  // "groupId" can be given only here.
  t.async("update_definition_status", update_definition_status,
          {"app", "key", "statusId", "label", "tone", "groupLabel", "isTerminal", "isActive", "groupId"});
  t.async("remove_definition_status", remove_definition_status, {"app", "key", "statusId"});
  t.async("reorder_definition_statuses", reorder_definition_statuses, {"app", "key", "order"});

  t.async("update_definition", update_definition,
          {"app", "key", "name", "icon", "tagsEnabled", "recordsEnabled", "view", "purpose"});
  // Like the status reordering above, this takes the new sequence under the name "order".
  t.async("reorder_definition_columns", reorder_definition_columns, {"app", "key", "order"});

  t.async("entity_write_capability", entity_write_capability, {"app"});
}

}  // namespace vantrel::features::definitions
