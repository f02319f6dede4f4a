#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::boards {

// The boards page: boards, their column options and formulas, the action buttons of boards and
// definition pages, board copies and transfer previews, and the workspace member list and dashboard.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::boards
