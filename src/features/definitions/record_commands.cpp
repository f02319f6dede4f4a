/*
 * Carries out commands on records and definitions: each request is a route plus, where needed, a
 * JSON body. Record commands take their path from `record_route` and hand on what `api::relay`
 * returns, while the definition commands confirm the answer or decode it into a record. Status
 * edits pass from `update_definition_status` through a `StatusPatch` to `patch_definition_status`,
 * which decides what members the body holds. In the patch bodies an absent optional leaves its
 * member out, so the request tells "not given" apart from "set to empty".
 * `entity_write_capability` stands apart: it builds no request and derives its answer from the
 * session.
 */
#include "features/definitions/record_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/crm_session.hpp"
#include "api/relay.hpp"
#include "features/definitions/definition_requests.hpp"
#include "features/definitions/requests.hpp"
#include "records/definitions.hpp"
#include "shell/app_state.hpp"

namespace vantrel::features::definitions {

namespace {

using api::Method;
using shell::App;

// The slash after the row id is already in the pattern, so `suffix` must start without one:
// "feed", not "/feed". Values fill the "{}" marks in order: key, row id, then those in `more`.
Route record_route(std::string_view key, std::string_view row_id, std::string_view suffix,
                   const std::vector<RouteValue>& more = {}) {
  std::vector<RouteValue> values{route_key("definition", key), route_id("row", row_id)};
  values.insert(values.end(), more.begin(), more.end());
  return make_route(std::string("v1/definitions/{}/rows/{}/") + std::string(suffix), values);
}

// The route as sent with its "?" kept even when no pair follows it (the feed is asked for that way).
// Path values are encoded, so the only "?" a route's text can hold is the one before its pairs.
Route with_query_mark(Route r) {
  return std::move(r.query_mark());
}

// --- Statuses ---------------------------------------------------------------------------------------

Json order_body(std::vector<std::string> order) {
  // An empty list of entries is still sent, as {"order": []}.
  Json body = Json::object();
  body["order"] = std::move(order);
  return body;
}

// --- Write capability -------------------------------------------------------------------------------

// The seven built-in record kinds, in the order the grid lists them, with the definition each lives in.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRecordKinds{{
    {"zub_lead", "leads"},
    {"zub_facility", "deals"},
    {"zub_offer", "offers"},
    {"zub_submission", "submissions"},
    {"zub_counterparty", "merchants"},
    {"zub_capital_source", "lenders"},
    {"zub_task", "tasks"},
}};

}  // namespace

// `q` is sent even when it is empty, while a `limit` or `offset` of zero or less is left out. A
// call with limit 20 and offset 0 therefore sends only `q` and `limit`.
api::PassedOn app_search(App& app, std::string q, int64_t limit, int64_t offset) {
  Route r = route("v1/search").query("q", q);
  if (limit > 0) r.query("limit", limit);
  if (offset > 0) r.query("offset", offset);
  return api::relay(app, Method::get, r);
}

// The filters are added in a fixed order: kind, cursor, limit. With none of them given, the path
// still ends in "feed?" because of `with_query_mark`.
api::PassedOn app_record_feed(App& app, std::string key, std::string row_id, std::string kind, std::string cursor,
                             int64_t limit) {
  Route r = record_route(key, row_id, "feed");
  if (!kind.empty()) r.query("kind", kind);
  if (!cursor.empty()) r.query("cursor", cursor);
  if (limit > 0) r.query("limit", limit);
  return api::relay(app, Method::get, with_query_mark(r));
}

// The reaction's item is named in the body here, whereas `app_clear_feed_reaction` names it in the
// query and gives no emoji.
api::PassedOn app_set_feed_reaction(App& app, std::string key, std::string row_id, std::string item_kind,
                                    std::string item_id, std::string emoji) {
  Json body = Json::object();
  body["itemKind"] = std::move(item_kind);
  body["itemId"] = std::move(item_id);
  body["emoji"] = std::move(emoji);
  return api::relay(app, Method::put, record_route(key, row_id, "feed/reactions"), std::move(body));
}

api::PassedOn app_clear_feed_reaction(App& app, std::string key, std::string row_id, std::string item_kind,
                                      std::string item_id) {
  return api::relay(app, Method::del,
                    record_route(key, row_id, "feed/reactions").query("itemKind", item_kind).query("itemId", item_id));
}

// Following and unfollowing share one route and differ only in the method; neither sends a body.
api::PassedOn app_follow_record(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::put, record_route(key, row_id, "follow"));
}

api::PassedOn app_unfollow_record(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::del, record_route(key, row_id, "follow"));
}

api::PassedOn app_record_subrecords(App& app, std::string key, std::string row_id) {
  return api::relay(app, Method::get, record_route(key, row_id, "subrecords"));
}

// An existing child record by its id, or a new one made from the cells; never both.
api::PassedOn app_add_record_subrecord(App& app, std::string key, std::string row_id, std::string child_key,
                                       std::string child_row_id, Json cells, int64_t position) {
  Json body = Json::object();
  body["childKey"] = std::move(child_key);
  body["position"] = position;
  // The child's id decides which form is sent. When it is given, `cells` is ignored even if it
  // holds values; when it is empty, `cells` goes out as it came.
  if (!child_row_id.empty()) {
    body["childRowId"] = std::move(child_row_id);
  } else {
    body["cells"] = std::move(cells);
  }
  return api::relay(app, Method::post, record_route(key, row_id, "subrecords"), std::move(body));
}

// The record is detached by the id of its link to the parent, which is a separate argument from
// the `child_row_id` used when adding.
api::PassedOn app_detach_record_subrecord(App& app, std::string key, std::string row_id,
                                          std::string link_id) {
  return api::relay(app, Method::del, record_route(key, row_id, "subrecords/{}", {route_id("link", link_id)}));
}

api::PassedOn app_definition_child_pages(App& app, std::string key) {
  return api::relay(app, Method::get, route("v1/definitions/{}/child-pages", route_key("definition", key)));
}

// `pages` is wrapped under one member and not checked here, so its shape is up to the caller.
api::PassedOn app_set_definition_child_pages(App& app, std::string key, Json pages) {
  Json body = Json::object();
  body["pages"] = std::move(pages);
  return api::relay(app, Method::put, route("v1/definitions/{}/child-pages", route_key("definition", key)),
                    std::move(body));
}

// The shared template in requests.hpp builds the body and decodes the answer; this only fixes the
// record type.
Result<records::DefinitionStatus> add_definition_status(App& app, std::string key, std::string value,
                                                        std::string label, std::string tone,
                                                        std::string group_label, bool is_terminal) {
  return post_definition_status<records::DefinitionStatus>(app, key, std::move(value), std::move(label),
                                                           std::move(tone), std::move(group_label), is_terminal);
}

// The patch is filled by position, so the order of the values must match the members of
// `StatusPatch`. Three of them are optional texts and two are optional flags, so swapping two of
// the same type would still compile and change the wrong setting.
Result<void> update_definition_status(App& app, std::string key, std::string status_id,
                                      std::optional<std::string> label, std::optional<std::string> tone,
                                      std::optional<std::string> group_label, std::optional<bool> is_terminal,
                                      std::optional<bool> is_active, std::optional<records::GroupFiling> group) {
  return patch_definition_status(
      app, key, status_id,
      StatusPatch{std::move(label), std::move(tone), std::move(group_label), is_terminal, is_active, std::move(group)});
}

Result<Json> remove_definition_status(App& app, std::string key, std::string status_id) {
  return api::confirm(app, Method::del,
                      route("v1/definitions/{}/statuses/{}", route_key("definition", key), route_id("status", status_id)));
}

// The order goes out as received: duplicates and missing entries are not looked for here.
Result<Json> reorder_definition_statuses(App& app, std::string key, std::vector<std::string> order) {
  return api::confirm(app, Method::put, route("v1/definitions/{}/statuses/order", route_key("definition", key)),
                      order_body(std::move(order)));
}

// Only the settings that are given enter the body. A name of "" is given and is sent as empty
// text; with no setting given, the body is {}.
Result<records::BoardDefinition> update_definition(App& app, std::string key, std::optional<std::string> name,
                                                   std::optional<std::string> icon, std::optional<bool> tags_enabled,
                                                   std::optional<bool> records_enabled, std::optional<std::string> view,
                                                   std::optional<std::string> purpose) {
  Json body = Json::object();
  if (name) body["name"] = std::move(*name);
  if (icon) body["icon"] = std::move(*icon);
  if (tags_enabled) body["tagsEnabled"] = *tags_enabled;
  if (records_enabled) body["recordsEnabled"] = *records_enabled;
  if (view) body["view"] = std::move(*view);
  if (purpose) body["purpose"] = std::move(*purpose);
  auto answer = api::relay(app, Method::patch, route("v1/definitions/{}", route_key("definition", key)), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Only an object's `data` is the definition; a bare definition is not taken for one.
  Json data;
  // When the answer is not an object or has no `data`, `data` stays null and the decoder below is
  // given that null.
  if (answer->is_object()) {
    if (auto it = answer->find("data"); it != answer->end()) data = std::move(*it);
  }
  auto definition = records::from_value<records::BoardDefinition>(data);
  // A decoding failure gets its own sentence with the decoder's message at the end, while a failed
  // request was returned above with its error unchanged.
  if (!definition)
    return fail(fmt::format("The board came back in a shape this app does not know: {}", definition.error().message));
  return std::move(*definition);
}

Result<Json> reorder_definition_columns(App& app, std::string key, std::vector<std::string> order) {
  return api::confirm(app, Method::put, route("v1/definitions/{}/columns/order", route_key("definition", key)),
                      order_body(std::move(order)));
}

// Both session facts are read once and applied to all the kinds, so the entries of one answer
// agree with each other. Being signed out is tested first and wins over the app session's reason.
// In a signed-in app session, "zub_facility" comes back not writable, with a reason that names
// "deals" and `crmBacked` false.
Result<std::vector<EntityWriteCapability>> entity_write_capability(App& app) {
  // What `lock_state` returns is a temporary that ends with this statement, before
  // `is_app_session` is called.
  const bool signed_in = shell::lock_state(app)->device_token.has_value();
  const bool app_session = api::is_app_session(app);
  std::vector<EntityWriteCapability> out;
  for (const auto& [entity, definition] : kRecordKinds) {
    std::string reason;
    if (!signed_in) {
      reason = "Signed out — sign in again to edit these records.";
    } else if (app_session) {
      reason = fmt::format("This workspace keeps its {} on its own board — the CRM grid is read-only here.", definition);
    }
    // An entry is writable exactly when no reason was set. This must be read before `reason` is
    // moved into the entry below.
    const bool writable = reason.empty();
    out.push_back({std::string(entity), writable, std::move(reason), !app_session});
  }
  return out;
}

// Copies the given members into the body and leaves the others out, so a flag set to false is sent
// but an absent one is not. On success the content of the answer is dropped; the caller learns
// only that the change was accepted.
Result<void> patch_definition_status(App& app, std::string_view key, std::string_view status_id,
                                     const StatusPatch& patch) {
  Json body = Json::object();
  if (patch.label) body["label"] = *patch.label;
  if (patch.tone) body["tone"] = *patch.tone;
  if (patch.group_label) body["groupLabel"] = *patch.group_label;
  if (patch.is_terminal) body["isTerminal"] = *patch.is_terminal;
  if (patch.is_active) body["isActive"] = *patch.is_active;
  // The group has three cases: no `group` leaves "groupId" out, a `group` with an empty `to` sends
  // null, and a `group` with an id in `to` sends that id.
  if (patch.group) body["groupId"] = patch.group->to ? Json(*patch.group->to) : Json(nullptr);
  auto answer = api::confirm(
      app, Method::patch,
      route("v1/definitions/{}/statuses/{}", route_key("definition", key), route_id("status", status_id)),
      std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace vantrel::features::definitions
