#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::workspace {

// The notification centre: the list and the unread count, the read state, the channel preferences.
void register_notification_commands(shell::CommandTable& table);

}  // namespace vantrel::features::workspace
