#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::submissions {

// Forms and their links, the lender catalogue, directory, workspaces and eligibility, a record's
// submissions and submission notes, disclosures and conflict checks, submission shares, and contract
// requests with their sending.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::submissions
