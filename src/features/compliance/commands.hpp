#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::compliance {

// Compliance reports, their runs and sign-off, the access-denial trail, service-level policies,
// vendors and a record's vendor slots, extended KYC settings and runs, and the ISO network.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::compliance
