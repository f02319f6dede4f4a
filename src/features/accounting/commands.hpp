/*
 * Declares the function that registers the ledger's commands, and the command bodies that its
 * table refers to from other source files. Each body takes its arguments by value and, where it
 * needs the application, a reference to it as the last parameter. Failures come back in the result
 * as a sentence and a success carries JSON. The order of the parameters matters, because the table
 * names them by position.
 */
#pragma once

#include "api/relay.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::accounting {

// The ledger that mirrors each funded deal: deals and their views, the dashboard and availability,
// deal, split, allocation, cost and withdrawal writes, the bank-statement import, the book and its
// categories, the record lists, access grants, payout methods and bank connections.
void register_commands(shell::CommandTable& table);

// The command bodies of the area's other files; register_commands holds the one table.
Result<Json> list_accounting_deals(std::optional<std::string> scope, std::optional<int64_t> page,
                                   std::optional<int64_t> page_size, std::optional<Json> filters,
                                   shell::App& app);
Result<Json> accounting_deal_view(std::string deal_id_text, std::string view,
                                  std::optional<std::string> scope, shell::App& app);
Result<Json> accounting_dashboard(std::optional<std::string> scope, shell::App& app);
Result<Json> accounting_availability(std::string subject, std::optional<std::string> subject_id,
                                     shell::App& app);
// Both scope and deal are optional here, while the collection has to be given.
Result<Json> list_accounting_records(std::string collection, std::optional<std::string> scope,
                                     std::optional<std::string> deal_id_text, shell::App& app);
Result<Json> create_accounting_deal(Json input, shell::App& app);
Result<Json> update_accounting_deal(std::string deal_id, Json patch, shell::App& app);
Result<Json> upsert_accounting_split(Json input, shell::App& app);
// The input is optional, so an action can be called without one.
Result<Json> accounting_split_action(std::string split_id, std::string action, std::optional<Json> input,
                                     shell::App& app);
Result<Json> create_accounting_allocation(Json input, shell::App& app);
Result<Json> delete_accounting_allocation(std::string allocation_id, shell::App& app);
// The cost id is optional, unlike the split id above, which the split action requires.
Result<Json> accounting_cost_action(std::string action, std::optional<std::string> cost_id,
                                    std::optional<Json> input, shell::App& app);
Result<Json> accounting_withdrawal_action(std::string action, std::optional<std::string> withdrawal_id,
                                          std::optional<Json> input, shell::App& app);
// The input is required even for actions that do not read it, such as "categories"; an unknown
// action word fails without a request.
Result<Json> accounting_book(std::string action, Json input, shell::App& app);
// Sends two requests, a read and then a write. Without a category id the write carries a null
// category.
Result<Json> categorise_transaction(std::string transaction_id, std::optional<std::string> category_id,
                                    std::optional<std::string> source, shell::App& app);
// Leaving include_inactive out is the same as passing false.
Result<Json> list_accounting_categories(std::optional<bool> include_inactive, shell::App& app);
Result<Json> link_accounting_payout_bank(std::string holder_name, bool make_default, shell::App& app);
api::PassedOn accounting_payout_methods(shell::App& app);
api::PassedOn add_accounting_payout_method(Json input, shell::App& app);
// The id is a 64-bit integer here and in the next two functions, whereas deals, splits and
// allocations are named by text.
Result<Json> remove_accounting_payout_method(int64_t id, shell::App& app);
api::PassedOn default_accounting_payout_method(int64_t id, shell::App& app);
api::PassedOn accounting_payout_destination(int64_t payout_id, shell::App& app);
// Has no App parameter, so its table entry lists no "app".
Result<Json> set_accounting_payout_account(std::string bank_account_id);
Result<Json> accounting_payout_profile();
Result<Json> list_accounting_bank_connections(shell::App& app);
Result<Json> accounting_connection_action(std::string item_id, std::string action, std::optional<Json> input,
                                          shell::App& app);

}  // namespace vantrel::features::accounting
