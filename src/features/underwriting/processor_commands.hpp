#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::underwriting {

// The document processor's settings page: criteria and whitelist reads, connections, aliases,
// send-as addresses, sender and intake addresses, result mappings and file result changes; and
// workflow review decisions.
void register_processor_commands(shell::CommandTable& table);

}  // namespace vantrel::features::underwriting
