#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::blasts {

// Sending a follow-up text to part of an earlier blast's audience.
void register_retarget_send(shell::CommandTable& table);

}  // namespace vantrel::features::blasts
