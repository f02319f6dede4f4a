#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::email_preview {

// Creating and revoking the sandboxed previews of e-mail bodies.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::email_preview
