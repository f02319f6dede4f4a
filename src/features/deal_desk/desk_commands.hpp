#pragma once

// The registration of the deal desk's commands, one function per group, called by register_commands.

#include "shell/command_table.hpp"

namespace vantrel::features::deal_desk {

// Generating, comparing, sharing, editing and acting on a deal's offers.
void register_offer_commands(shell::CommandTable& table);
// A deal's documents and contract, and the signing requests of any document.
void register_paper_commands(shell::CommandTable& table);
// A deal's funding.
void register_funding_commands(shell::CommandTable& table);
// Intake, the deals page's statuses, merchant access, linked leads and the heartbeat's stops.
void register_desk_commands(shell::CommandTable& table);

}  // namespace vantrel::features::deal_desk
