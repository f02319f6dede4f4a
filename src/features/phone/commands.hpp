#pragma once

#include "shell/command_table.hpp"

namespace vantrel::shell {
class Desktop;
}

namespace vantrel::features::phone {

// The native phone, its activation, history and voicemail, and the managed Zoom ordering flow.
void register_commands(shell::CommandTable& table);

// Stops the phone when the main window goes away.
void attach(shell::Desktop& desktop);

}  // namespace vantrel::features::phone
