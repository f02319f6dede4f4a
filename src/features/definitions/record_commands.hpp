/*
 * Declares the commands through which the app searches, follows and links records and edits
 * definitions. The return type shows how far an answer is worked on: `api::PassedOn` is the
 * relay's result handed on, while a `Result` of a record type has been decoded. Text arguments are
 * taken by value, so a command can move them into its request body. Plain arguments use empty text
 * or zero for "not given" where a filter may be absent, and the definition patches use optionals
 * instead.
 */
#pragma once

#include "api/relay.hpp"
#include "features/definitions/requests.hpp"
#include "records/definitions.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::definitions {

// Search, the record feed, follows, subrecords and child pages, definition statuses and settings, and
// the write capability of the record grid.
api::PassedOn app_search(shell::App& app, std::string q, int64_t limit, int64_t offset);
// Empty `kind` or `cursor` and a `limit` of zero or less each mean that the filter is not sent.
api::PassedOn app_record_feed(shell::App& app, std::string key, std::string row_id, std::string kind,
                              std::string cursor, int64_t limit);
api::PassedOn app_set_feed_reaction(shell::App& app, std::string key, std::string row_id,
                                    std::string item_kind, std::string item_id, std::string emoji);
api::PassedOn app_clear_feed_reaction(shell::App& app, std::string key, std::string row_id,
                                      std::string item_kind, std::string item_id);
api::PassedOn app_follow_record(shell::App& app, std::string key, std::string row_id);
api::PassedOn app_unfollow_record(shell::App& app, std::string key, std::string row_id);
api::PassedOn app_record_subrecords(shell::App& app, std::string key, std::string row_id);
// Pass either `child_row_id` or `cells`; an id that is not empty takes precedence.
api::PassedOn app_add_record_subrecord(shell::App& app, std::string key, std::string row_id,
                                       std::string child_key, std::string child_row_id, Json cells,
                                       int64_t position);
api::PassedOn app_detach_record_subrecord(shell::App& app, std::string key, std::string row_id,
                                          std::string link_id);
api::PassedOn app_definition_child_pages(shell::App& app, std::string key);
api::PassedOn app_set_definition_child_pages(shell::App& app, std::string key, Json pages);
Result<records::DefinitionStatus> add_definition_status(shell::App& app, std::string key, std::string value,
                                                        std::string label, std::string tone,
                                                        std::string group_label, bool is_terminal);
// An absent optional leaves that setting out of the request; an empty text is sent as a value.
Result<void> update_definition_status(shell::App& app, std::string key, std::string status_id,
                                      std::optional<std::string> label, std::optional<std::string> tone,
                                      std::optional<std::string> group_label, std::optional<bool> is_terminal,
                                      std::optional<bool> is_active,
                                      std::optional<records::GroupFiling> group);
Result<Json> remove_definition_status(shell::App& app, std::string key, std::string status_id);
Result<Json> reorder_definition_statuses(shell::App& app, std::string key, std::vector<std::string> order);
// Returns the definition decoded from the answer's `data`, so an answer that cannot be decoded is
// a failure even though the request itself went through.
Result<records::BoardDefinition> update_definition(
    shell::App& app, std::string key, std::optional<std::string> name, std::optional<std::string> icon,
    std::optional<bool> tags_enabled, std::optional<bool> records_enabled, std::optional<std::string> view,
    std::optional<std::string> purpose);
Result<Json> reorder_definition_columns(shell::App& app, std::string key, std::vector<std::string> order);
// Whether one record kind can be edited in the present session, and if not, the sentence that says
// why.
struct EntityWriteCapability {
  std::string entity;
  bool writable = false;
  // Empty exactly when `writable` is true.
  std::string reason;
  // Depends only on the session not being an app session, so it can be true while `writable` is
  // false, as when signed out.
  bool crmBacked = false;
};
// Pairs each member with its name as text; a member added to the struct has to be listed here as
// well.
VANTREL_RECORD(EntityWriteCapability, "EntityWriteCapability", field("entity", &R::entity),
               field("writable", &R::writable), field("reason", &R::reason),
               field("crmBacked", &R::crmBacked))

Result<std::vector<EntityWriteCapability>> entity_write_capability(shell::App& app);

}  // namespace vantrel::features::definitions
