#pragma once

// The workspace's integrations on the platform. Other areas read one integration's settings, save
// them, and read the Zoom status through here.

#include <optional>
#include <string_view>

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

void register_integration_commands(shell::CommandTable& table);

}  // namespace vantrel::features::workspace
