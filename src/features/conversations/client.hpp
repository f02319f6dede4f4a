#pragma once

// The conversation client: the conversations of the workspace page by page, creating one, linking a
// record to it, changing its flags and marking it read. Conversation ids go into routes in decimal.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/conversations/pages.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::conversations {

inline constexpr int64_t kConversationPageSize = 50;

// The record a conversation list is narrowed to: a definition id and a row id.
struct RecordFilter {
  std::string definition_id;
  std::string row_id;
};

// One page (page 0 counts as 1) of 50, sorted for the interface.
Result<ConversationPage> fetch_conversations(shell::App& app, const std::optional<RecordFilter>& record,
                                             std::optional<bool> connected, uint32_t page);

Result<Json> create_conversation(shell::App& app, const std::string& medium,
                                 const std::string& account_identifier, const std::string& contact_identifier,
                                 const std::string& contact_name, const std::string& contact_role);

Result<Json> attach_conversation_record(shell::App& app, int64_t conversation_id,
                                        const std::string& definition_id, const std::string& row_id);

// PATCH with the caller's body; the answer whole.
Result<Json> update_conversation_flags(shell::App& app, int64_t conversation_id, Json body);

Result<void> post_conversation_read(shell::App& app, int64_t conversation_id);

}  // namespace vantrel::features::conversations
