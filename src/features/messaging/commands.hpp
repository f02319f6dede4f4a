#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::messaging {

// The messaging commands: sending identities and comms settings, taking back a queued message, the
// Zoom and Twilio reads, the WhatsApp gateway, document text and image previews, opening a contact in
// the system's dialler or mail program, and the automated e-mail settings.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::messaging
