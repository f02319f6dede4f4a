#pragma once

// The workspace's integrations on the platform. Other areas read one integration's settings, save
// them, and read the Zoom status through here.

#include <optional>
#include <string_view>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::workspace {

// One integration's settings (the answer's `data`, or the answer itself), or none when the platform
// answers 404 for that provider. A blank provider is refused with "That provider key is empty.".
Result<std::optional<Json>> fetch_integration(shell::App& app, std::string_view provider);
// PUT of the settings value as it is; the answer whole.
Result<Json> put_integration(shell::App& app, std::string_view provider, Json settings);
// A Zoom connect that failed in the background is reported here once, instead of a request.
Result<Json> fetch_zoom_status(shell::App& app);

// Command bodies registered by the area's one table in commands.cpp.
Result<Json> app_integrations(shell::App& app);
Result<Json> app_save_integration(shell::App& app, std::string provider, Json patch);
Result<Json> app_test_integration(shell::App& app, std::string provider);
Result<Json> app_delete_integration(shell::App& app, std::string provider);
Result<Json> app_drive_folders(shell::App& app, std::optional<std::string> parent);
Result<Json> app_drive_watches(shell::App& app);
Result<Json> app_create_drive_watch(shell::App& app, Json draft);
Result<Json> app_sweep_drive_watch(shell::App& app, std::string watch_id);
Result<Json> app_delete_drive_watch(shell::App& app, std::string watch_id);
api::PassedOn app_plaid_partner(shell::App& app);
api::PassedOn app_plaid_readiness(shell::App& app);
api::PassedOn app_plaid_partner_act(shell::App& app, std::string action, std::optional<Json> body);
Result<Json> zoom_status(shell::App& app);

}  // namespace vantrel::features::workspace
