#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::threads {

// The record-thread commands (the threads page: list, messages, resolve, archive, reopen, delete; a
// thread's participants and unread count) and the conversations of a record. Registering them also
// empties the remembered threads whenever a session ends.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::threads
