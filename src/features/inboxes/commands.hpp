#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::inboxes {

// A record's contacts and a connection's contact and alias imports, e-mail signatures and senders,
// and the participants and flags of a conversation.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::inboxes
