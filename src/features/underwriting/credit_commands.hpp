#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::underwriting {

// Underwriting criteria, a deal's underwriting, credit records and credit memo review.
void register_credit_commands(shell::CommandTable& table);

}  // namespace vantrel::features::underwriting
