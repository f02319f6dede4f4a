/*
 * Builds and sends the writes that touch many rows of a definition, along with the requests on its
 * groups. Cell writes and group membership changes go through send_in_batches, which cuts the
 * list, calls the request builder for each piece and merges the answers; the other calls send a
 * single request. Batches already sent stay in force when a later one fails, so callers must be
 * ready for a partly applied write.
 */
#include "features/definitions/bulk_writes.hpp"

#include "features/definitions/batch_answers.hpp"

namespace vantrel::features::definitions {

namespace {

using api::Method;

Route definition_route(std::string_view key, std::string_view suffix) {
  // The slash before the suffix is already in the template, so suffixes here start without one:
  // "rows/act", not "/rows/act".
  return make_route(std::string("v1/definitions/{}/") + std::string(suffix), {route_key("definition", key)});
}

Route group_route(std::string_view key, std::string_view group_id, std::string_view suffix) {
  // Here the suffix brings its own slash, because an empty one must address the group itself, as
  // update and delete do.
  return make_route(std::string("v1/definitions/{}/groups/{}") + std::string(suffix),
                    {route_key("definition", key), route_id("group", group_id)});
}

PageRequest ids_request(Route route, std::span<const std::string> ids) {
  Json body = Json::object();
  // Set before the loop so that an empty list sends "ids": [] and not a body without the member.
  body["ids"] = Json::array();
  for (const auto& id : ids) body["ids"].push_back(id);
  return {std::move(route), std::move(body), Method::post};
}

}  // namespace

Route definition_cells_route(std::string_view key) {
  return definition_route(key, "cells");
}

PageRequest row_cells_write_request(Route route, std::span<const records::RowCells> rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    Json item = Json::object();
    item["id"] = row.id;
    item["cells"] = Json(row.cells);
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["rows"] = std::move(list);
  return {std::move(route), std::move(body), Method::patch};
}

Result<Json> set_many_definition_cells(shell::App& app, std::string_view key, std::span<const records::RowCells> rows,
                                       const api::RequestOptions& options) {
  // Built once and captured by reference; each batch copies it, since the request builder takes
  // its Route by value. With 2,500 rows the batches hold 1,000, 1,000 and 500, and a failure in
  // the third reports 2000 of 2500 rows saved.
  const Route route = definition_cells_route(key);
  return send_in_batches(
      app, rows, kCellWriteBatch,
      [&](std::span<const records::RowCells> batch) { return row_cells_write_request(route, batch); }, options);
}

Result<Json> act_on_definition_rows(shell::App& app, std::string_view key, Json body,
                                    const api::RequestOptions& options) {
  return send_page_request(app, {definition_route(key, "rows/act"), std::move(body), Method::post}, options);
}

Result<Json> list_definition_groups(shell::App& app, std::string_view key) {
  return send_page_request(app, {definition_route(key, "groups")});
}

Result<Json> create_definition_group(shell::App& app, std::string_view key, std::string name,
                                     std::string description, std::string colour) {
  Json body = Json::object();
  body["name"] = std::move(name);
  body["description"] = std::move(description);
  body["colour"] = std::move(colour);
  return send_page_request(app, {definition_route(key, "groups"), std::move(body), Method::post});
}

Result<Json> update_definition_group(shell::App& app, std::string_view key, std::string_view group_id, Json change) {
  return send_page_request(app, {group_route(key, group_id, ""), std::move(change), Method::patch});
}

Result<Json> delete_definition_group(shell::App& app, std::string_view key, std::string_view group_id) {
  // The nullopt keeps the body absent, which differs from sending an empty object.
  return send_page_request(app, {group_route(key, group_id, ""), std::nullopt, Method::del});
}

PageRequest group_rows_add_request(Route route, std::span<const std::string> ids) {
  return ids_request(std::move(route), ids);
}

PageRequest group_rows_remove_request(Route route, std::span<const std::string> ids) {
  return ids_request(std::move(route), ids);
}

Result<Json> add_definition_group_rows(shell::App& app, std::string_view key, std::string_view group_id,
                                       std::span<const std::string> ids, const api::RequestOptions& options) {
  // 250 ids go out as 100, 100 and 50, in the caller's order; duplicates are not removed here.
  const Route route = group_route(key, group_id, "/rows");
  return send_in_batches(
      app, ids, kGroupRowsBatch, [&](std::span<const std::string> batch) { return group_rows_add_request(route, batch); },
      options);
}

Result<Json> remove_definition_group_rows(shell::App& app, std::string_view key, std::string_view group_id,
                                          std::span<const std::string> ids, const api::RequestOptions& options) {
  // Removal is a POST to its own route, so this suffix is all that separates it from adding.
  const Route route = group_route(key, group_id, "/rows/remove");
  return send_in_batches(
      app, ids, kGroupRowsBatch,
      [&](std::span<const std::string> batch) { return group_rows_remove_request(route, batch); }, options);
}

}  // namespace vantrel::features::definitions
