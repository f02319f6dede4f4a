#pragma once

// The platform's conversation and message records. They are only read: the conversation area
// builds the interface's own records from them. Every field may be absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// A workspace record (a row of a definition) that a conversation is linked to.
struct AppConversationRecord {
  std::optional<std::string> definition_key;
  std::optional<std::string> row_id;
  std::optional<std::string> name;
  std::optional<std::string> status;
  std::optional<std::string> status_label;
  std::optional<std::string> status_tone;
};
VANTREL_RECORD(AppConversationRecord, "AppConversationRecord", field("definition_key", &R::definition_key),
               field("row_id", &R::row_id), field("name", &R::name), field("status", &R::status),
               field("status_label", &R::status_label), field("status_tone", &R::status_tone))

struct AppConversation {
  std::optional<int64_t> id;
  std::optional<std::string> medium;
  std::optional<std::string> account_identifier;
  std::optional<std::string> contact_identifier;
  std::optional<std::string> contact_name;
  std::optional<std::string> contact_role;
  std::optional<std::string> subject;
  std::optional<bool> is_pinned;
  std::optional<int64_t> unread_count;
  std::optional<std::string> last_message_at;
  std::optional<std::string> last_message_preview;
  std::optional<std::string> last_message_direction;
  std::optional<std::string> last_message_status;
  std::optional<std::string> visibility;
  std::optional<std::string> owner_account_id;
  std::optional<std::vector<AppConversationRecord>> records;
};
// The owner key alone also comes camelCase from some routes; `records` may be left off the end
// of the array form.
VANTREL_RECORD(AppConversation, "AppConversation", field("id", &R::id), field("medium", &R::medium),
               field("account_identifier", &R::account_identifier),
               field("contact_identifier", &R::contact_identifier), field("contact_name", &R::contact_name),
               field("contact_role", &R::contact_role), field("subject", &R::subject),
               field("is_pinned", &R::is_pinned), field("unread_count", &R::unread_count),
               field("last_message_at", &R::last_message_at),
               field("last_message_preview", &R::last_message_preview),
               field("last_message_direction", &R::last_message_direction),
               field("last_message_status", &R::last_message_status), field("visibility", &R::visibility),
               field("owner_account_id", &R::owner_account_id).alias("ownerAccountId"),
               field("records", &R::records).or_default())

// The text-message facts of a message. The text log has a wider record of the same name
// (`AppTextLogDetail`); this one knows `media_count` only.
struct AppTextDetail {
  std::optional<int64_t> media_count;
};
VANTREL_RECORD(AppTextDetail, "AppTextDetail", field("media_count", &R::media_count))

struct AppDelivery {
  std::optional<std::string> state;
  std::optional<int64_t> attempts;
  std::optional<std::string> claimed_at;
  std::optional<std::string> next_attempt_at;
  std::optional<std::string> settled_at;
  std::optional<std::string> error;
};
VANTREL_RECORD(AppDelivery, "AppDelivery", field("state", &R::state), field("attempts", &R::attempts),
               field("claimed_at", &R::claimed_at), field("next_attempt_at", &R::next_attempt_at),
               field("settled_at", &R::settled_at), field("error", &R::error))

struct AppMessage {
  std::optional<int64_t> id;
  std::optional<std::string> medium;
  std::optional<std::string> direction;
  std::optional<std::string> status;
  std::optional<std::string> sender_type;
  std::optional<std::string> sender_name;
  std::optional<std::string> content;
  std::optional<std::string> content_html;
  std::optional<std::string> subject;
  std::optional<std::string> occurred_at;
  std::optional<AppTextDetail> text;
  std::optional<AppDelivery> delivery;
};
VANTREL_RECORD(AppMessage, "AppMessage", field("id", &R::id), field("medium", &R::medium),
               field("direction", &R::direction), field("status", &R::status),
               field("sender_type", &R::sender_type), field("sender_name", &R::sender_name),
               field("content", &R::content), field("content_html", &R::content_html),
               field("subject", &R::subject), field("occurred_at", &R::occurred_at), field("text", &R::text),
               field("delivery", &R::delivery))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::AppConversationRecord)
VANTREL_RECORD_EXTERN(vantrel::records::AppConversation)
VANTREL_RECORD_EXTERN(vantrel::records::AppTextDetail)
VANTREL_RECORD_EXTERN(vantrel::records::AppDelivery)
VANTREL_RECORD_EXTERN(vantrel::records::AppMessage)
