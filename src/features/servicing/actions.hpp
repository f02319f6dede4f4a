#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::servicing {

// The checking commands: cash flows, obligations, payment and schedule actions, the delinquency
// contact log.
void register_action_commands(shell::CommandTable& table);

}  // namespace vantrel::features::servicing
