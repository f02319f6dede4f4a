/*
 * Turns stored workspace preferences into complete sets of tabs and checks queue tabs before they
 * are saved. Saving runs normalize, store, then a fresh read merged over the built-in table, so
 * the caller gets the same shape as from a plain read. The pure functions work on JSON alone; the
 * last three functions make the platform calls around them. Reading tolerates odd stored data and
 * falls back to defaults, while saving refuses unknown keys and an empty list.
 */
#include "features/workspace/queue_tabs.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "api/json_helpers.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "features/workspace/preferences.hpp"

namespace vantrel::features::workspace {

namespace {

constexpr std::string_view kFacilityViewsKey = "setting:facility-views";
constexpr std::string_view kTeamKey = "setting:team";

struct BuiltInTab {
  std::string_view key;
  std::string_view label;
  // Only a value in the reply: the tabs come out in table order even when a stored `sort_order`
  // differs.
  int64_t sort_order;
};

// Also the order of every reply.
constexpr std::array<BuiltInTab, 7> kQueueTabs{{
    {"queue-intake", "Intake", 10},
    {"queue-underwriting", "Underwriting", 20},
    {"queue-stips", "Docs needed", 30},
    {"queue-decision", "Decision", 40},
    {"queue-funding", "Funding", 50},
    {"queue-servicing", "Servicing", 60},
    {"queue-outcome", "Outcome", 70},
}};

constexpr std::array<std::string_view, 3> kPeopleTabs{"merchants", "agents", "lenders"};

bool is_built_in(std::string_view key) {
  for (const auto& tab : kQueueTabs)
    if (tab.key == key) return true;
  return false;
}

using json::member;

std::optional<int64_t> sort_order_of(const Json& tab) {
  const Json* order = member(tab, "sort_order");
  return order ? json::exact_i64(*order) : std::nullopt;
}

}  // namespace

Result<Json> normalize_queue_tabs(const Json& views) {
  if (!views.is_array()) return fail("The queue tabs did not survive the trip to the shell.");
  Json tabs = Json::array();
  for (const auto& element : views) {
    if (!element.is_object()) continue;
    const std::string key = api::json_trimmed_str(element, "key");
    if (key.empty()) continue;
    // One unknown key refuses the whole save, whereas elements that are no object or have no key
    // are just skipped.
    if (!is_built_in(key)) return fail(fmt::format("There is no queue tab called {}.", key));
    Json group_ids = Json::array();
    if (const Json* given = member(element, "group_ids"); given && given->is_array()) {
      for (const auto& id : *given) {
        // Only positive integers are kept: [4, 0, -2, 9] is stored as [4, 9].
        if (auto n = json::exact_i64(id); n && *n > 0) group_ids.push_back(*n);
      }
    }
    Json tab = {{"key", key}, {"label", api::json_trimmed_str(element, "label")}, {"group_ids", std::move(group_ids)}};
    // Left out when unreadable, so that the built-in order applies on the next read.
    if (auto order = sort_order_of(element)) tab["sort_order"] = *order;
    tabs.push_back(std::move(tab));
  }
  if (tabs.empty()) return fail("A workspace needs at least one queue tab.");
  return Json{{"views", std::move(tabs)}};
}

Json read_facility_views(const std::optional<Json>& stored) {
  std::map<std::string, const Json*, std::less<>> saved;
  if (stored) {
    if (const Json* views = member(*stored, "views"); views && views->is_array()) {
      for (const auto& element : *views) {
        if (!element.is_object()) continue;
        std::string key = api::json_trimmed_str(element, "key");
        // The map points into `stored`, which must stay alive until the merge is done; when a key
        // occurs twice, the later element wins.
        if (!key.empty()) saved[std::move(key)] = &element;
      }
    }
  }
  Json tabs = Json::array();
  for (const auto& built_in : kQueueTabs) {
    Json tab = {{"key", built_in.key},
                {"label", built_in.label},
                {"group_ids", Json::array()},
                {"sort_order", built_in.sort_order}};
    if (auto it = saved.find(built_in.key); it != saved.end()) {
      const Json& mine = *it->second;
      // A blank stored label does not hide the built-in one.
      if (std::string label = api::json_trimmed_str(mine, "label"); !label.empty()) tab["label"] = std::move(label);
      if (const Json* groups = member(mine, "group_ids")) tab["group_ids"] = *groups;
      if (auto order = sort_order_of(mine)) tab["sort_order"] = *order;
    }
    tabs.push_back(std::move(tab));
  }
  return Json{{"views", std::move(tabs)}};
}

Json read_people_tabs(const std::optional<Json>& stored) {
  const Json* source = stored ? member(*stored, "people_tabs") : nullptr;
  // Anything but an object counts as nothing stored, which leaves all three tabs on.
  if (source && !source->is_object()) source = nullptr;
  Json tabs = Json::object();
  for (auto name : kPeopleTabs) {
    const Json* flag = source ? member(*source, name) : nullptr;
    // With {"agents": false, "lenders": 0} stored, agents is off; lenders stays on because 0 is no
    // boolean, and merchants because it is missing.
    tabs[std::string(name)] = !(flag && flag->is_boolean() && !flag->get<bool>());
  }
  return Json{{"people_tabs", std::move(tabs)}};
}

Result<Json> facility_view_preferences(shell::App& app) {
  auto stored = get_workspace_preference(app, kFacilityViewsKey);
  if (!stored) return fail(std::move(stored.error().message));
  return read_facility_views(*stored);
}

Result<Json> save_facility_view_preferences(Json views, shell::App& app) {
  auto checked = normalize_queue_tabs(views);
  if (!checked) return checked;
  if (auto written = save_workspace_preference(app, kFacilityViewsKey, std::move(*checked)); !written) {
    return fail(std::move(written.error().message));
  }
  // Read back, so a tab left out of `views` returns with its defaults.
  return facility_view_preferences(app);
}

Result<Json> navigation_settings(shell::App& app) {
  auto stored = get_workspace_preference(app, kTeamKey);
  if (!stored) return fail(std::move(stored.error().message));
  return read_people_tabs(*stored);
}

}  // namespace vantrel::features::workspace
