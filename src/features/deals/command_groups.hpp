#pragma once
// The deal, offer and lender commands, each group registered from the area's one table.

#include "shell/command_table.hpp"

namespace vantrel::features::deals {

void register_deal_commands(shell::CommandTable& table);
void register_deal_change_commands(shell::CommandTable& table);
void register_deal_servicing_commands(shell::CommandTable& table);
void register_deal_ai_commands(shell::CommandTable& table);
void register_deal_upload_commands(shell::CommandTable& table);
void register_offer_commands(shell::CommandTable& table);
void register_lender_commands(shell::CommandTable& table);

}  // namespace vantrel::features::deals
