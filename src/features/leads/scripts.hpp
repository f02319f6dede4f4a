#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::leads {

// The call scripts of a page (list, add, change, retire) and the script of one lead (read, generate,
// assist, clear).
void register_script_commands(shell::CommandTable& table);

}  // namespace vantrel::features::leads
