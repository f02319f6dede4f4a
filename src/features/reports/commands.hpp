#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::reports {

// The reports page (catalogue, saved views, runs, previews, public shares) and the windowed analytics
// of leads, agents, submissions, lenders and the funded portfolio.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::reports
