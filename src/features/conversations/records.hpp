#pragma once

// The conversations the interface shows: its records, the conversions from the platform's wire
// records, the order of a conversation list, and the text helpers the messaging areas share.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/conversations/wire_records.hpp"
#include "records/engine.hpp"

namespace vantrel::features::conversations {

// Trimmed of Unicode white space; "" when absent.
std::string trimmed_text(const std::optional<std::string>& text);
// Trimmed; none when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);
// Trimmed; "internal" when absent or blank. Letter case stays.
std::string medium_or_internal(const std::optional<std::string>& medium);
// Absent, or "email" in any ASCII case; nothing is trimmed.
bool is_email_medium(const std::optional<std::string>& medium);
// {"content": content as passed, "subject": trimmed subject when it is given and not blank}.
Json message_body(const std::string& content, const std::optional<std::string>& subject);

struct Conversation {
  std::string id;
  std::string channelId;
  std::string channelName;
  std::string entityType;
  std::vector<std::string> boardKeys;
  std::string recordStatus;
  std::string recordStatusLabel;
  std::string recordStatusTone;
  std::string entityId;
  std::string contactName;
  std::string contactIdentifier;
  std::string accountIdentifier;
  std::optional<std::string> contactRole;
  std::string medium;
  std::optional<std::string> lastMessageAt;
  std::optional<std::string> lastMessagePreview;
  std::optional<std::string> subject;
  std::optional<std::string> lastMessageDirection;
  std::optional<std::string> lastMessageStatus;
  int64_t unreadCount = 0;
  bool isPinned = false;
  std::optional<std::string> visibility;
  std::optional<std::string> ownerAccountId;
};
VANTREL_RECORD(Conversation, "Conversation", field("id", &R::id), field("channelId", &R::channelId),
               field("channelName", &R::channelName), field("entityType", &R::entityType),
               field("boardKeys", &R::boardKeys), field("recordStatus", &R::recordStatus),
               field("recordStatusLabel", &R::recordStatusLabel),
               field("recordStatusTone", &R::recordStatusTone), field("entityId", &R::entityId),
               field("contactName", &R::contactName), field("contactIdentifier", &R::contactIdentifier),
               field("accountIdentifier", &R::accountIdentifier), field("contactRole", &R::contactRole),
               field("medium", &R::medium), field("lastMessageAt", &R::lastMessageAt),
               field("lastMessagePreview", &R::lastMessagePreview), field("subject", &R::subject),
               field("lastMessageDirection", &R::lastMessageDirection),
               field("lastMessageStatus", &R::lastMessageStatus).omit_none(),
               field("unreadCount", &R::unreadCount), field("isPinned", &R::isPinned),
               field("visibility", &R::visibility).omit_none(),
               field("ownerAccountId", &R::ownerAccountId).omit_none())

struct MessageDelivery {
  std::string state;
  int64_t attempts = 0;
  std::optional<std::string> claimedAt;
  std::optional<std::string> nextAttemptAt;
  std::optional<std::string> settledAt;
  std::optional<std::string> error;
};
VANTREL_RECORD(MessageDelivery, "MessageDelivery", field("state", &R::state), field("attempts", &R::attempts),
               field("claimedAt", &R::claimedAt), field("nextAttemptAt", &R::nextAttemptAt),
               field("settledAt", &R::settledAt), field("error", &R::error))

struct MessageAttachment {
  std::string name;
  std::string mime;
  std::optional<std::string> url;
};
VANTREL_RECORD(MessageAttachment, "MessageAttachment", field("name", &R::name), field("mime", &R::mime),
               field("url", &R::url))

struct ConversationMessage {
  std::string id;
  std::string body;
  std::optional<std::string> htmlBody;
  std::optional<std::string> subject;
  std::string senderName;
  std::string senderKind;
  std::string direction;
  std::string medium;
  std::string status;
  std::string sentAt;
  int64_t attachmentCount = 0;
  std::vector<MessageAttachment> attachments;
  std::optional<MessageDelivery> delivery;
};
VANTREL_RECORD(ConversationMessage, "ConversationMessage", field("id", &R::id), field("body", &R::body),
               field("htmlBody", &R::htmlBody), field("subject", &R::subject),
               field("senderName", &R::senderName), field("senderKind", &R::senderKind),
               field("direction", &R::direction), field("medium", &R::medium), field("status", &R::status),
               field("sentAt", &R::sentAt), field("attachmentCount", &R::attachmentCount),
               field("attachments", &R::attachments), field("delivery", &R::delivery).omit_none())

// Whether a mailbox of the provider is connected for the address, as the platform's list says.
struct MailboxStatus {
  std::string provider;
  bool connected = false;
  std::string email;
  std::string reason;
};
VANTREL_RECORD(MailboxStatus, "MailboxStatus", field("provider", &R::provider), field("connected", &R::connected),
               field("email", &R::email), field("reason", &R::reason))

Conversation conversation_from_wire(const records::AppConversation& wire);
ConversationMessage conversation_message_from_wire(const records::AppMessage& wire);

// Stable: conversations with a last-message time first, newest first (byte-wise text order); then
// those without, by id text in byte order.
void sort_conversations(std::vector<Conversation>& conversations);

// Signed 64-bit decimal with an optional sign, read as given (no trimming), or none.
std::optional<int64_t> parse_signed_id(std::string_view text);

// The sentence of a list member of an answer that could not be read.
std::string unknown_shape(std::string_view member, std::string_view fault);

// A list held in a member of an answer: a non-object answer, a missing member or null give the
// empty list; a member that cannot be read as the list fails with the shape sentence.
template <class T>
Result<std::vector<T>> list_member(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return std::vector<T>{};
  const auto it = answer.find(std::string(key));
  if (it == answer.end() || it->is_null()) return std::vector<T>{};
  auto list = records::from_value<std::vector<T>>(*it);
  if (!list) return fail(unknown_shape(key, list.error().message));
  return std::move(*list);
}

}  // namespace vantrel::features::conversations
