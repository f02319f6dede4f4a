#pragma once

// Writes to many rows of a definition at once, and its groups: the boards, deal desk and merchants
// areas call these and answer the interface with what they return.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "features/definitions/pages.hpp"
#include "records/rows.hpp"

namespace vantrel::features::definitions {

inline constexpr std::size_t kCellWriteBatch = 1000;
inline constexpr std::size_t kGroupRowsBatch = 100;

// "v1/definitions/{key}/cells": where the cells of many rows are written.
Route definition_cells_route(std::string_view key);

// PATCH {route} {"rows":[{"id","cells"},...]}.
PageRequest row_cells_write_request(Route route, std::span<const records::RowCells> rows);

// The cells of many rows, 1,000 rows a request, with the merged answers. Inside an undo group pass its
// options (run_in_undo_group): every batch carries the group.
Result<Json> set_many_definition_cells(shell::App& app, std::string_view key, std::span<const records::RowCells> rows,
                                       const api::RequestOptions& options = {});

// POST v1/definitions/{key}/rows/act with the caller's body, sent once.
Result<Json> act_on_definition_rows(shell::App& app, std::string_view key, Json body,
                                    const api::RequestOptions& options = {});

// --- Groups -------------------------------------------------------------------------------------------

Result<Json> list_definition_groups(shell::App& app, std::string_view key);
// All three texts always sent, empty ones included.
Result<Json> create_definition_group(shell::App& app, std::string_view key, std::string name,
                                     std::string description, std::string colour);
// The change goes as the body unchanged.
Result<Json> update_definition_group(shell::App& app, std::string_view key, std::string_view group_id, Json change);
Result<Json> delete_definition_group(shell::App& app, std::string_view key, std::string_view group_id);

// POST {route} {"ids": [...]}: adding rows to a group and taking them out are the same request to two routes.
PageRequest group_rows_add_request(Route route, std::span<const std::string> ids);
PageRequest group_rows_remove_request(Route route, std::span<const std::string> ids);

// Rows into and out of a group, 100 ids a request, with the merged answers.
Result<Json> add_definition_group_rows(shell::App& app, std::string_view key, std::string_view group_id,
                                       std::span<const std::string> ids, const api::RequestOptions& options = {});
Result<Json> remove_definition_group_rows(shell::App& app, std::string_view key, std::string_view group_id,
                                          std::span<const std::string> ids, const api::RequestOptions& options = {});

}  // namespace vantrel::features::definitions
