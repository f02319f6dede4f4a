#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::account {

// The account area's commands: sign-in, sign-out and the signed-in account, the interface's fault
// reports, onboarding, agreements and KYC,
// profile and password, the workspace's people and their roles, delegation, connections and storage
// accounts, API keys, e-mail domains, the rep thread, tasks, group rows, members, message lists and
// risk profiles.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::account
