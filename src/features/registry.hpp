#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features {

// Builds the program's whole command table: every area adds its commands here.
void register_all_commands(shell::CommandTable& table);

}  // namespace vantrel::features
