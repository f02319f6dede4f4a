/*
 * Declares the commands behind the document processor's settings and the review decisions. Those
 * returning api::PassedOn hand back the relayed answer, while connecting a mailbox and the two
 * removals return a Result<Json>.
 */
#pragma once

#include "api/relay.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::underwriting {

// The document processor's settings page: criteria and whitelist reads, connections, aliases,
// send-as addresses, sender and intake addresses, result mappings and file result changes; and
// workflow review decisions.
api::PassedOn app_processor_criteria(shell::App& app);
api::PassedOn app_processor_whitelist(shell::App& app);
api::PassedOn app_decide_workflow_review(shell::App& app, int64_t id, std::string decision, std::string note);
api::PassedOn app_workspace_processor(shell::App& app);
// Waits for the user's consent in the browser, so it can take far longer than a plain request.
Result<Json> app_connect_processor_mailbox(shell::App& app, std::string address);
Result<Json> app_remove_processor_connection(shell::App& app, std::string mailbox);
// `create` is sent to the platform next to the address; nothing here acts on it.
api::PassedOn app_add_processor_alias(shell::App& app, std::string mailbox, std::string address, bool create);
Result<Json> app_remove_processor_alias(shell::App& app, std::string alias_id);
api::PassedOn app_processor_send_as(shell::App& app, std::string mailbox);
api::PassedOn app_set_submission_sender(shell::App& app, std::string address);
api::PassedOn app_set_processor_intake(shell::App& app, std::string address);
// `document_type` may be left out.
api::PassedOn app_result_mappings(shell::App& app, std::optional<std::string> document_type);
api::PassedOn app_save_result_mappings(shell::App& app, Json set);
api::PassedOn app_file_result_changes(shell::App& app, std::string file_id);
// Needs both ids, the file's and the change's; `accept` is true to take the change and false to
// refuse it.
api::PassedOn app_decide_file_result_change(shell::App& app, std::string file_id, std::string change_id,
                                            bool accept);

}  // namespace vantrel::features::underwriting
