#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::leads {

// The leads board (list, read, save, status, owner, seat, facets and tags, form link, conversion), the
// call scripts of a page and of one lead, and the address lookup.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::leads
