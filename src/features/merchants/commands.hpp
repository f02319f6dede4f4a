#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::merchants {

// The merchants directory: list, read, create, save, classify, set KYC and delete in bulk.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::merchants
