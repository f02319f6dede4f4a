#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::workspace {

// The workspace administration commands: settings and the long-tail settings (queue and people tabs,
// the caller script template, the assistant's memories), members and invitations, app and CRM teams,
// directory provisioning, usage, disclosures, the execution profile, an API key's partner, webhooks,
// the notification centre, integrations, drive watches, the bank-link partner and the Zoom status.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::workspace
