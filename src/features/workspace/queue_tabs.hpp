#pragma once

// The deals page's seven queue tabs (stored under "setting:facility-views") and the navigation's
// people tabs (inside "setting:team"): what is stored is merged over built-in defaults on reading, and
// queue tabs are checked against the built-in set before they are stored. No I/O here.

#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::workspace {

// The object to store ({"views": [...]}) from what the interface sent, or the sentence that refuses it.
Result<Json> normalize_queue_tabs(const Json& views);
// The seven tabs in built-in order, with what is stored laid over their defaults.
Json read_facility_views(const std::optional<Json>& stored);
// {"people_tabs": {...}}: a tab is off only when stored as exactly false.
Json read_people_tabs(const std::optional<Json>& stored);

Result<Json> facility_view_preferences(shell::App& app);
Result<Json> save_facility_view_preferences(Json views, shell::App& app);
Result<Json> navigation_settings(shell::App& app);

}  // namespace vantrel::features::workspace
