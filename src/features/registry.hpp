#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features {

// Builds the program's whole command table: the shell's own commands, then each area's
// `register_commands` (declared in the area's commands.hpp). A name registered twice aborts the
// start-up with that name.
void register_all_commands(shell::CommandTable& table);

}  // namespace vantrel::features
