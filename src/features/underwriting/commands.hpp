#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::underwriting {

// Underwriting rule sets, settings and deal rule evaluation; the document processor's criteria,
// whitelist and file-type examples; a record's intake review.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::underwriting
