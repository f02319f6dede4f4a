/*
 * Builds and sends the requests that read and change a definition's rows. A row action gets its
 * path from `row_route`, fills a JSON body where the action has one, and makes one `api::relay`
 * call whose answer goes back undecoded. `definition_rows_path` stops at the route and leaves the
 * sending to its caller, while `converted_deal_id` sends nothing and only reads an answer already
 * received. No state is kept here between calls.
 */
#include "features/definitions/record_actions.hpp"

#include <vector>

#include "core/text.hpp"

namespace vantrel::features::definitions {

namespace {

using api::Method;

// `suffix` brings its own leading slash, or is empty for the row itself. The values fill the "{}"
// marks from left to right, so `more` must follow the order of the marks in `suffix`: key "leads",
// row "r1", suffix "/seat/{}" and seat "opener" give "v1/definitions/leads/rows/r1/seat/opener".
Route row_route(std::string_view key, std::string_view row_id, std::string_view suffix,
                const std::vector<RouteValue>& more = {}) {
  std::vector<RouteValue> values{route_key("definition", key), route_id("row", row_id)};
  values.insert(values.end(), more.begin(), more.end());
  return make_route(std::string("v1/definitions/{}/rows/{}") + std::string(suffix), values);
}

// Starting from an array makes an empty span go out as [] instead of null.
Json text_list(std::span<const std::string> items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

Route definition_rows_path(std::string_view key, bool archived, const std::optional<std::string>& view,
                           const std::optional<std::string>& deal_row_id) {
  Route r = route("v1/definitions/{}/rows", route_key("definition", key));
  // The pair is sent only when archived rows are wanted; there is no "archived=false" form.
  if (archived) r.query("archived", "true");
  if (view && !view->empty()) r.query("view", *view);
  if (deal_row_id && !deal_row_id->empty()) r.query("dealRowId", *deal_row_id);
  return r;
}

Result<Json> get_definition_row(shell::App& app, std::string_view key, std::string_view row_id) {
  return api::relay(app, Method::get, row_route(key, row_id, ""));
}

Result<Json> definition_facets(shell::App& app, std::string_view key, const records::RowNarrowing& narrowing) {
  Route facets = route("v1/definitions/{}/facets", route_key("definition", key));
  // A refused key is handed back here, before the narrowing's parameters are built and joined to
  // the route.
  if (auto refused = facets.text(); !refused) return std::unexpected(std::move(refused.error()));
  return api::relay(app, Method::get, facets.encoded_query(records::narrowing_params(narrowing)));
}

// The seat is part of the path, while the target travels in the body as given, even when it is
// empty.
Result<Json> set_row_seat(shell::App& app, std::string_view key, std::string_view row_id, std::string_view seat,
                          std::string target_id) {
  Json body = Json::object();
  body["targetId"] = std::move(target_id);
  return api::relay(app, Method::post, row_route(key, row_id, "/seat/{}", {route_key("seat", seat)}), std::move(body));
}

Result<Json> set_row_status(shell::App& app, std::string_view key, std::string_view row_id, std::string status,
                            std::string notes) {
  Json body = Json::object();
  body["status"] = std::move(status);
  body["notes"] = std::move(notes);
  return api::relay(app, Method::post, row_route(key, row_id, "/status"), std::move(body));
}

// All three members go out, so an empty `stage` or `reason` is sent as empty text, not left out.
Result<Json> transition_row(shell::App& app, std::string_view key, std::string_view row_id, std::string status,
                            std::string stage, std::string reason) {
  Json body = Json::object();
  body["status"] = std::move(status);
  body["stage"] = std::move(stage);
  body["reason"] = std::move(reason);
  return api::relay(app, Method::post, row_route(key, row_id, "/transition"), std::move(body));
}

Result<Json> convert_row(shell::App& app, std::string_view key, std::string_view row_id) {
  return api::relay(app, Method::post, row_route(key, row_id, "/convert"));
}

Result<Json> send_row_form_link(shell::App& app, std::string_view key, std::string_view row_id, Json body) {
  return api::relay(app, Method::post, row_route(key, row_id, "/form-link"), std::move(body));
}

// One request covers all the rows: their ids travel in the body, and "assignments" stands in the
// path where a single row's id would be.
Result<Json> change_row_assignments(shell::App& app, std::string_view key, std::span<const std::string> ids,
                                    std::string role, std::span<const std::string> add,
                                    std::span<const std::string> remove, const api::RequestOptions& options) {
  Json body = Json::object();
  body["ids"] = text_list(ids);
  body["role"] = std::move(role);
  body["add"] = text_list(add);
  body["remove"] = text_list(remove);
  return api::relay(app, Method::post, route("v1/definitions/{}/rows/assignments", route_key("definition", key)),
                    std::move(body), options);
}

Result<std::string> converted_deal_id(const Json& answer) {
  const Json deal = api::take_data(answer);
  if (deal.is_object()) {
    if (auto id = deal.find("id"); id != deal.end() && id->is_string()) {
      // `trimmed` is only a view, so the result is copied into a new string before `deal` goes
      // away. An answer of {"data": {"id": " d7 "}} gives "d7"; a numeric id or one of spaces
      // alone ends in the failure below.
      const std::string_view trimmed = text::trim_white_space(id->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return fail("unexpected response shape: the converted deal has no id");
}

}  // namespace vantrel::features::definitions
