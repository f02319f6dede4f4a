#pragma once

#include <atomic>
#include <cstdint>

#include "shell/command_table.hpp"

namespace vantrel::shell {

// Counts live_stop calls for the whole run; a live-changes stream ends once it moves.
std::atomic<uint64_t>& live_stream_generation();

void register_shell_commands(CommandTable& table);

}  // namespace vantrel::shell
