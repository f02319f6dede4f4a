#pragma once

#include "features/conversations/integration_settings.hpp"
#include "features/workspace/workspace.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::conversations {

// Connecting Zoom, saving the Zoom and Twilio settings, and the numbers either service sends from.
Result<Json> zoom_connect(shell::App& app);
Result<ZoomConfig> save_zoom_config(Json patch, shell::App& app);
Result<TwilioConfig> save_twilio_config(Json patch, shell::App& app);
Result<std::vector<workspace::ServiceNumber>> list_service_numbers(std::string serviceId, shell::App& app);

}  // namespace vantrel::features::conversations
