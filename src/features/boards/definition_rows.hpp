/*
 * Declares the handlers that take a definition key, and often a row id, and act on its records,
 * along with imports and vocabulary, which are not all tied to a definition. The return type shows
 * the path: PassedOn is a relayed platform answer, Result<Json> comes from a feature function, and
 * BytesAnswer carries unparsed bytes. Arguments are taken by value, so a handler may move them
 * into its request. An absent optional is a valid input with its own meaning, not an error.
 */
#pragma once

#include "api/relay.hpp"
#include "records/rows.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::boards {

// The record-level commands every definition page uses: row reads, statuses and lifecycle,
// assignments and bulk edits in undo groups, groups of rows, imports and the workspace vocabulary, and
// a row's files and documents.
Result<shell::BytesAnswer> app_definition_rows(shell::App& app, std::string key, std::optional<bool> archived,
                                               std::optional<std::string> view,
                                               std::optional<std::string> deal_row_id);
// Unlike the whole page of rows, a single row comes back as Json.
Result<Json> app_definition_row(shell::App& app, std::string key, std::string row_id);
// Leaving out the narrowing is the same as passing a default RowNarrowing, here and for the
// facets.
api::PassedOn app_definition_aggregates(shell::App& app, std::string key,
                                        std::optional<records::RowNarrowing> narrowing);
Result<Json> app_definition_facets(shell::App& app, std::string key,
                                   std::optional<records::RowNarrowing> narrowing);
api::PassedOn app_definition_replies(shell::App& app, std::string key);
// Takes the one column whose labels are wanted; the name is sent as a query parameter.
api::PassedOn app_definition_labels(shell::App& app, std::string key, std::string column);
api::PassedOn app_due_definition_rows(shell::App& app, std::string key);
api::PassedOn app_definition_row_status_history(shell::App& app, std::string key, std::string row_id);
api::PassedOn app_definition_row_activity(shell::App& app, std::string key, std::string row_id);
// The status comes before the notes, and both are plain strings, so a swapped call compiles
// without complaint.
Result<Json> app_set_definition_row_status(shell::App& app, std::string key, std::string row_id,
                                           std::string status, std::string notes);
Result<Json> app_convert_definition_row(shell::App& app, std::string key, std::string row_id);
api::PassedOn app_onboard_lead(shell::App& app, std::string key, Json input);
// Calling without a time is allowed and is sent to the platform as a null, not dropped from the
// request.
api::PassedOn app_snooze_definition_row(shell::App& app, std::string key, std::string row_id,
                                        std::optional<std::string> until);
api::PassedOn app_reactivate_definition_row(shell::App& app, std::string key, std::string row_id);
api::PassedOn app_archive_definition_row(shell::App& app, std::string key, std::string row_id);
// One role applies to the whole call: the accounts in add and remove are changed for that role on
// the given rows. Changing two roles takes two calls, which can be given the same undo_group.
Result<Json> change_record_assignees(shell::App& app, std::string key, std::vector<std::string> row_ids,
                                     std::string role, std::vector<std::string> add,
                                     std::vector<std::string> remove, std::optional<std::string> undo_group);
// Handles one account on one row and takes no undo_group, unlike change_record_assignees.
api::PassedOn add_record_assignee(shell::App& app, std::string key, std::string row_id, std::string role,
                                  std::string account_id);
api::PassedOn remove_record_assignee(shell::App& app, std::string key, std::string row_id, std::string role,
                                     std::string account_id);
api::PassedOn list_record_assignments(shell::App& app, std::string key, std::string row_id);
// The body is opaque at this level, so its shape is a matter between the caller and the
// definitions feature.
Result<Json> app_act_on_definition_rows(shell::App& app, std::string key, Json body,
                                        std::optional<std::string> undo_group);
// Each RowCells entry holds one row's share of the edit, so a single call can cover several rows
// under one undo_group.
Result<Json> app_set_many_definition_cells(shell::App& app, std::string key,
                                           std::vector<records::RowCells> rows,
                                           std::optional<std::string> undo_group);
Result<Json> app_definition_groups(shell::App& app, std::string key);
// Name, description and colour are adjacent strings, so their order is all that tells them apart.
Result<Json> app_add_definition_group(shell::App& app, std::string key, std::string name,
                                      std::string description, std::string colour);
Result<Json> app_update_definition_group(shell::App& app, std::string key, std::string group_id, Json patch);
Result<Json> app_delete_definition_group(shell::App& app, std::string key, std::string group_id);
api::PassedOn app_definition_group_rows(shell::App& app, std::string key, std::string group_id);
Result<Json> app_add_definition_group_rows(shell::App& app, std::string key, std::string group_id,
                                           std::vector<std::string> ids);
// The source group comes before the target, then the row ids; swapping the two groups compiles and
// reverses the move.
api::PassedOn app_move_definition_group_rows(shell::App& app, std::string key, std::string from,
                                             std::string to, std::vector<std::string> ids);
// Needs no key, as the board import is not addressed to an existing definition;
// app_plan_definition_import is the variant that is.
api::PassedOn app_import_board(shell::App& app, Json request);
api::PassedOn app_plan_board_import(shell::App& app, Json request);
api::PassedOn app_read_import_cells(shell::App& app, Json request);
api::PassedOn app_plan_definition_import(shell::App& app, std::string key, Json request);
api::PassedOn app_start_definition_import_job(shell::App& app, std::string key, Json request);
// The job_id names a job under the same definition key that app_start_definition_import_job was
// called with, since both parts are in the path.
api::PassedOn app_definition_import_job(shell::App& app, std::string key, std::string job_id);
api::PassedOn app_remember_vocabulary(shell::App& app, Json body);
// Both texts are required arguments; an empty one is passed on and not treated as missing.
api::PassedOn app_suggest_vocabulary(shell::App& app, std::string header, std::string prefix);
api::PassedOn app_row_files(shell::App& app, std::string key, std::string row_id);
// The size is a signed 64-bit count of bytes and sits between two strings, content type and
// document type.
Result<Json> app_add_row_file(shell::App& app, std::string key, std::string row_id, std::string name,
                              std::string content_type, int64_t size_bytes, std::string document_type);
api::PassedOn app_row_document_checklist(shell::App& app, std::string key, std::string row_id);
api::PassedOn app_row_document_requests(shell::App& app, std::string key, std::string row_id);

}  // namespace vantrel::features::boards
