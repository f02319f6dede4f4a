#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::screen_capture {

// The platform's per-user capture policy and time-limited allowances.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::screen_capture
