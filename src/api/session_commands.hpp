#pragma once

#include "shell/command_table.hpp"

namespace vantrel::api {

// sign_out and report_client_error.
void register_session_commands(shell::CommandTable& table);

}  // namespace vantrel::api
