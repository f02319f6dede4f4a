#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::servicing {

// Cash flows, obligations, payments and schedules, delinquencies and their contact log, debt
// schedules, payments onboarding and transfers, and a deal's linked banks.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::servicing
