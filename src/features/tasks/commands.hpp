#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::tasks {

// The tasks page and the record task panel: task lists, creating, editing and completing tasks, and
// their comments.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::tasks
