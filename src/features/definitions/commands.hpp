#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::definitions {

// The page commands (rows, columns, column policies, grants, workspace access, imports), the
// definition catalogue, the undo commands, and the record commands of record_commands.hpp.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::definitions
