#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::conversations {

// The inbox page's conversations and messages, starting a conversation, calls dialled and logged on
// records, call recordings, phone numbers, message templates, shared inboxes and visibility.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::conversations
