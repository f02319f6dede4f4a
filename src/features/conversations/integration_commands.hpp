#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::conversations {

// Connecting Zoom, saving the Zoom and Twilio settings, and the numbers either service sends from.
void register_integration_commands(shell::CommandTable& table);

}  // namespace vantrel::features::conversations
