/*
 * Handles the call scripts of a page and the script of one lead by relaying each call to a route
 * under `v1/definitions`. The route helpers build the path, the relay sends it, and the answer is
 * read as a typed record or handed to a reader in `definitions`. Nothing is kept between calls. A
 * failed relay comes back to the caller as its own error.
 */
#include "features/leads/scripts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/definitions/definitions.hpp"
#include "features/leads/records.hpp"

namespace vantrel::features::leads {

namespace {

using api::Method;
using shell::App;

// How much of what the prospect said the assistant is given, in characters.
constexpr std::size_t kSaidLimit = 2000;

// The key goes through `route_key` here and in the two helpers below, so a command never joins a
// caller's text into a path itself.
Route scripts_route(std::string_view key) {
  return route("v1/definitions/{}/scripts", route_key("definition", key));
}

Route script_route(std::string_view key, int64_t script_id) {
  return route("v1/definitions/{}/scripts/{}", route_key("definition", key), script_id);
}

// The suffix becomes part of the route pattern, while the lead id is passed as an argument through
// `route_id`. Callers therefore pass fixed text such as "/generate" or an empty suffix, and never
// a value they were given.
Route lead_script_route(std::string_view id, std::string_view suffix) {
  return make_route(std::string("v1/definitions/{}/rows/{}/script") + std::string(suffix),
                    {route_key("definition", kLeads), route_id("lead", id)});
}

// --- The script of one lead ---------------------------------------------------------------------------

Result<Json> lead_script(App& app, std::string_view id, Method method, std::string_view suffix) {
  auto answer = api::relay(app, method, lead_script_route(id, suffix));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return definitions::lead_script_from_answer(*answer, true);
}

}  // namespace

Result<std::vector<AppCallScript>> app_call_scripts(std::string definition_key,
                                                    std::optional<bool> retired, App& app) {
  Route r = scripts_route(definition_key);
  // An absent flag and a false one send the same request, without the query.
  if (retired.value_or(false)) r.query("retired", "1");
  auto list = api::relay<AppCallScriptList>(app, Method::get, r);
  if (!list) return std::unexpected(std::move(list.error()));
  // An answer without `data` is an empty list rather than an error.
  return std::move(list->data).value_or(std::vector<AppCallScript>{});
}

Result<AppCallScript> app_add_call_script(std::string definition_key, Json draft, App& app) {
  return api::read_data<AppCallScript>(app, Method::post, scripts_route(definition_key), std::move(draft));
}

Result<AppCallScript> app_update_call_script(std::string definition_key, int64_t script_id, Json patch, App& app) {
  return api::read_data<AppCallScript>(app, Method::patch, script_route(definition_key, script_id),
                                       std::move(patch));
}

Result<Json> app_retire_call_script(std::string definition_key, int64_t script_id, App& app) {
  auto answer = api::relay(app, Method::del, script_route(definition_key, script_id));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The answer's content is dropped: success is a null value.
  return Json();
}

Result<Json> get_lead_script(std::string id, App& app) {
  return lead_script(app, id, Method::get, "");
}

Result<Json> generate_lead_script(std::string id, App& app) {
  return lead_script(app, id, Method::post, "/generate");
}

Result<Json> assist_lead_script(std::string id, std::string said, App& app) {
  // This is a view into `said`, so it is copied into the body below.
  const std::string_view trimmed = text::trim_white_space(said);
  if (trimmed.empty()) return fail("Say what the prospect said first.");
  // Counted after trimming and in characters, not bytes: 2000 pass and 2001 are refused. The
  // message repeats the number, so it changes together with `kSaidLimit`.
  if (text::length_in_characters(trimmed) > kSaidLimit) return fail("Keep it under 2000 characters.");
  Json body = Json::object();
  body["said"] = std::string(trimmed);
  auto answer = api::relay(app, Method::post, lead_script_route(id, "/assist"), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return definitions::script_suggestion_from_answer(*answer);
}

Result<Json> clear_lead_script(std::string id, App& app) {
  // The same route as reading the script; the method alone makes it a removal.
  auto answer = api::relay(app, Method::del, lead_script_route(id, ""));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json();
}

}  // namespace vantrel::features::leads
