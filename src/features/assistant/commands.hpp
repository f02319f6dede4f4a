#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::assistant {

// The assistant's streams to the interface: the live changes of the platform's tables.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::assistant
