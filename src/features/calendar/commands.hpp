#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::calendar {

// The signed-in user's calendar: a range's events, a record's meetings, booking and calling off a
// meeting, and the calendar preferences.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::calendar
