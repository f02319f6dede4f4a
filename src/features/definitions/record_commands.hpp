#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::definitions {

// Search, the record feed, follows, subrecords and child pages, definition statuses and settings, and
// the write capability of the record grid.
void register_record_commands(shell::CommandTable& table);

}  // namespace vantrel::features::definitions
