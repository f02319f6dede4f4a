#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::boards {

// The facility overview table's column layouts, kept for the user and for the whole workspace.
void register_overview_layout_commands(shell::CommandTable& table);

}  // namespace vantrel::features::boards
