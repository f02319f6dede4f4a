/*
 * Builds the routes and bodies for the assistant's memories, sessions and transcripts from loosely
 * typed input; nothing is sent here. Members of the wrong type are dropped instead of reported, so
 * a malformed filter widens a listing and does not fail it. A blank id and a "stats" mode are
 * refused.
 */
#include "features/assistant/history_routes.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace vantrel::features::assistant {

namespace {

// One id after a fixed prefix, trimmed, with only letters, digits and "-._~" kept as they are.
Route id_route(std::string_view prefix, std::string_view id, std::string blank) {
  // Trimming comes first, so an id of only white space is refused as blank. A slash inside an id
  // is encoded and cannot add a path segment.
  return make_route(std::string(prefix) + "{}",
                    {unreserved_only(route_text(text::trim_white_space(id), std::move(blank)))});
}

// The view points into the string held by `query`, which must outlive it. Missing, non-string and
// blank members all give nothing.
std::optional<std::string_view> trimmed_string(const Json& query, const char* key) {
  const auto it = query.find(key);
  if (it == query.end() || !it->is_string()) return std::nullopt;
  const std::string_view value = text::trim_white_space(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return value;
}

// An integer of at least `min`, up to the largest signed 64-bit value; a number with a fraction or an
// exponent reads as floating and is left out.
std::optional<int64_t> integer_from(const Json& query, const char* key, int64_t min) {
  const auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    // Checked before the cast: 9223372036854775808 is one past the limit and would turn negative.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    if (static_cast<int64_t>(value) < min) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (it->is_number_integer()) {
    const auto value = it->get<int64_t>();
    if (value < min) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

// The result is an object even when the input is not; {"kind": 3, "text": "x"} gives {"text":
// "x"}.
Json ulo_memory_body(const Json& input) {
  Json body = Json::object();
  if (!input.is_object()) return body;
  for (const char* key : {"kind", "text"}) {
    const auto it = input.find(key);
    if (it != input.end() && it->is_string()) body[key] = *it;
  }
  return body;
}

Route ulo_memory_path(std::string_view id) {
  return id_route("v1/ulo/memories/", id, "That memory id is empty.");
}

Route ulo_session_path(std::string_view id) {
  return id_route("v1/ulo/sessions/", id, "That session id is empty.");
}

Route ulo_sessions_route(std::string_view record) {
  Route r = route("v1/ulo/sessions");
  const std::string_view trimmed = text::trim_white_space(record);
  if (!trimmed.empty()) r.query("record", trimmed);
  return r;
}

Result<Route> ulo_transcripts_route(const Json& query) {
  Route r = route("v1/ulo/threads");
  if (!query.is_object()) return r;
  // After trimming, " stats " is refused too; another mode, or one that is not a string, is
  // ignored.
  const auto mode = query.find("mode");
  if (mode != query.end() && mode->is_string() && text::trim_white_space(mode->get_ref<const std::string&>()) == "stats")
    return fail("Per-tool counts are not something this workspace's own transcript answers yet.");

  // The platform's parameter names, in the order it expects them.
  const std::pair<const char*, const char*> texts[] = {
      {"since", "since"}, {"surface", "surface"}, {"conversation_id", "thread_id"}, {"q", "q"}};
  for (const auto& [member, parameter] : texts) r.query(parameter, trimmed_string(query, member));
  if (const auto it = query.find("only_errors"); it != query.end() && it->is_boolean())
    r.query("only_errors", it->get<bool>());
  // A user_id of 0 is left out, while a limit or offset of 0 is sent.
  r.query("user_id", integer_from(query, "user_id", 1));
  r.query("limit", integer_from(query, "limit", 0));
  r.query("offset", integer_from(query, "offset", 0));
  return r;
}

}  // namespace vantrel::features::assistant
