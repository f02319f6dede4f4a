#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::boards {

// The record-level commands every definition page uses: row reads, statuses and lifecycle,
// assignments and bulk edits in undo groups, groups of rows, imports and the workspace vocabulary, and
// a row's files and documents.
void register_definition_row_commands(shell::CommandTable& table);

}  // namespace vantrel::features::boards
