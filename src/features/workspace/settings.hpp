#pragma once

// The workspace settings object: one member per stored "setting:" category, and `heartbeat`, the
// settings the platform keeps with its suggested-action queue. The deal desk builds on the two
// readers below.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/envelopes.hpp"
#include "shell/app.hpp"

namespace vantrel::features::workspace {

inline constexpr std::string_view kHeartbeatShape =
    "The heartbeat settings came back in a shape this app cannot read.";
inline constexpr std::string_view kSettingPrefix = "setting:";

// The `data` object of a heartbeat answer; any other shape is refused with kHeartbeatShape.
Result<Json> heartbeat_settings_data(const Json& answer);

// Every "setting:" row whose value is an object, under its key less the prefix (a later row of the
// same name wins), then `heartbeat` over whatever a row gave.
Json settings_from_preference_rows(const std::vector<records::WorkspacePreferenceRow>& rows, Json heartbeat);

// The heartbeat read, then the listing of every "setting:" row.
Result<Json> load_workspace_settings(shell::App& app);

// The commands.
Result<Json> workspace_settings(shell::App& app);
Result<Json> save_workspace_settings(std::string category, Json values, shell::App& app);

}  // namespace vantrel::features::workspace
