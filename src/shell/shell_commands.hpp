/*
 * Adds the shell's named commands, synchronous and asynchronous, to the caller's table.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/command_table.hpp"

namespace vantrel::shell {

void register_shell_commands(CommandTable& table);

}  // namespace vantrel::shell
