#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::conversations {

// Sending a follow-up text to part of an earlier blast's audience.
void register_blast_retarget(shell::CommandTable& table);

}  // namespace vantrel::features::conversations
