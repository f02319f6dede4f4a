#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::definitions {

// The page commands (rows, columns, column policies, grants, workspace access, imports), the
// definition catalogue, and the undo commands.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::definitions
