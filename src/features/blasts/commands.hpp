#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::blasts {

// The outreach page's commands: campaigns and their reports, the audience hand-over, dispatch,
// cancel and retarget preview, the definition pass-throughs, and the SMS drafts.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::blasts
