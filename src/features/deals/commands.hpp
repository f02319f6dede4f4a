#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::deals {

// A deal's CRM activity, tasks and submissions, its texts and calls, AI insights and health score,
// document processing, message drafts, form links and seats, and the agents directory.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::deals
