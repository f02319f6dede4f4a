#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::assistant {

// The assistant's streams to the interface (its replies, the live changes of the platform's tables),
// its voice and history requests, and its memories, sessions and transcripts.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::assistant
