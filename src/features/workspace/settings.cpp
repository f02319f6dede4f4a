/*
 * Reads the workspace settings as one JSON object and saves one category of them. A read asks for
 * the heartbeat first and then for the preference rows, and a failure of either ends it. A save
 * puts heartbeat values to their own route and merges other categories into a stored row under the
 * prefixed key. Both kinds of save finish with the full read, so the caller gets the whole object
 * back.
 */
#include "features/workspace/settings.hpp"

#include <utility>

#include "api/relay.hpp"
#include "features/workspace/preferences.hpp"

namespace vantrel::features::workspace {

namespace {

using api::Method;

// A failed request keeps its own error; only an answer that arrived is checked for its shape. The
// heartbeat save uses this too, so an answer without a data object fails the save.
Result<Json> checked_heartbeat(Result<Json> answer) {
  if (!answer) return answer;
  return heartbeat_settings_data(*answer);
}

}  // namespace

Result<Json> heartbeat_settings_data(const Json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("data");
    if (it != answer.end() && it->is_object()) return *it;
  }
  return fail(std::string(kHeartbeatShape));
}

Json settings_from_preference_rows(const std::vector<records::WorkspacePreferenceRow>& rows, Json heartbeat) {
  Json settings = Json::object();
  for (const auto& row : rows) {
    // The key "setting:mail" lands under "mail"; other prefixes and values that are not objects
    // are skipped.
    if (!row.key.starts_with(kSettingPrefix) || !row.value.is_object()) continue;
    settings[row.key.substr(kSettingPrefix.size())] = row.value;
  }
  settings["heartbeat"] = std::move(heartbeat);
  return settings;
}

Result<Json> load_workspace_settings(shell::App& app) {
  auto heartbeat = checked_heartbeat(api::relay(app, Method::get, route("v1/workspace/heartbeat")));
  if (!heartbeat) return heartbeat;
  // The prefix goes in as the listing route spells it, its colon unescaped.
  auto listing = api::get<records::PreferencesAnswer>(app, route("v1/workspace/preferences?prefix=setting:"));
  if (!listing) return fail(std::move(listing.error().message));
  return settings_from_preference_rows(listing->preferences, std::move(*heartbeat));
}

Result<Json> workspace_settings(shell::App& app) {
  return load_workspace_settings(app);
}

Result<Json> save_workspace_settings(std::string category, Json values, shell::App& app) {
  if (category == "heartbeat") {
    auto saved = checked_heartbeat(api::relay(app, Method::put, route("v1/workspace/heartbeat"), std::move(values)));
    if (!saved) return saved;
    return load_workspace_settings(app);
  }
  // Tested before the first request, so a refused save has read and written nothing.
  if (!values.is_object()) return fail("a settings save is an object of fields");
  const std::string key = std::string(kSettingPrefix) + category;
  auto stored = get_workspace_preference(app, key);
  if (!stored) return fail(std::move(stored.error().message));
  // A shallow merge: members not named stay, named ones are replaced whole, null is stored as null.
  Json merged = (*stored && (*stored)->is_object()) ? std::move(**stored) : Json::object();
  // Stored {"a":1,"b":{"c":2}} with values {"b":{"d":3}} becomes {"a":1,"b":{"d":3}}.
  for (auto it = values.begin(); it != values.end(); ++it) merged[it.key()] = std::move(*it);
  if (auto written = save_workspace_preference(app, key, std::move(merged)); !written) {
    return fail(std::move(written.error().message));
  }
  // Read afresh: a failure here is the command's failure although the change is stored.
  return load_workspace_settings(app);
}

}  // namespace vantrel::features::workspace
