#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::underwriting {

// Underwriting criteria, a deal's underwriting and its rule evaluation, rule sets and settings, credit
// records and memos; the document processor's settings, criteria, whitelist and file-type examples;
// a record's intake review and a file's result changes; workflow review decisions.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::underwriting
