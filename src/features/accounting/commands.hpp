#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::accounting {

// The ledger that mirrors each funded deal: deals and their views, the dashboard and availability,
// deal, split, allocation, cost and withdrawal writes, the bank-statement import, the book and its
// categories, the record lists, access grants, payout methods and bank connections.
void register_commands(shell::CommandTable& table);

// Each part of the area registers its own commands.
void register_read_commands(shell::CommandTable& table);
void register_write_commands(shell::CommandTable& table);
void register_book_commands(shell::CommandTable& table);
void register_bank_commands(shell::CommandTable& table);

}  // namespace vantrel::features::accounting
