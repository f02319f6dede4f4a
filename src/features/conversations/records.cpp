/*
 * Turns the platform's wire records, whose fields may be absent, into the records the interface
 * shows. Most texts pass through the trimming helpers, so a blank one counts as absent and becomes
 * none, "" or a named default, depending on the field. The list order relies on the last-message
 * time and id that the conversion fills in. The rest builds a message body, parses ids and words
 * an error; no function keeps state.
 */
#include "features/conversations/records.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace vantrel::features::conversations {

std::string trimmed_text(const std::optional<std::string>& text) {
  return text ? std::string(text::trim_white_space(*text)) : std::string();
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  std::string trimmed = trimmed_text(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string medium_or_internal(const std::optional<std::string>& medium) {
  return trimmed_or_none(medium).value_or("internal");
}

// Absent means email here but "internal" in `medium_or_internal`, so the answer changes if a
// medium has been through that helper first.
bool is_email_medium(const std::optional<std::string>& medium) {
  return !medium || text::iequals(*medium, "email");
}

Json message_body(const std::string& content, const std::optional<std::string>& subject) {
  Json body = Json::object();
  body["content"] = content;
  if (auto trimmed = trimmed_or_none(subject)) body["subject"] = std::move(*trimmed);
  return body;
}

Conversation conversation_from_wire(const records::AppConversation& wire) {
  Conversation c;
  // A missing id becomes "" and not "0", which would read as a real id.
  c.id = wire.id ? std::to_string(*wire.id) : std::string();
  c.channelId = c.id;
  const std::vector<records::AppConversationRecord> none;
  const auto& linked = wire.records ? *wire.records : none;
  // The first linked record supplies the name, type, status and entity id; without one these stay
  // empty.
  if (!linked.empty()) {
    const auto& primary = linked.front();
    c.channelName = trimmed_text(primary.name);
    c.entityType = trimmed_text(primary.definition_key);
    c.recordStatus = trimmed_text(primary.status);
    c.recordStatusLabel = trimmed_text(primary.status_label);
    c.recordStatusTone = trimmed_text(primary.status_tone);
    c.entityId = trimmed_text(primary.row_id);
  }
  // Collects distinct keys in order of first appearance, comparing them after trimming: "deals", "
  // deals ", "" and "jobs" give "deals", "jobs".
  for (const auto& record : linked) {
    std::string key = trimmed_text(record.definition_key);
    if (key.empty() || std::ranges::find(c.boardKeys, key) != c.boardKeys.end()) continue;
    c.boardKeys.push_back(std::move(key));
  }
  c.contactIdentifier = trimmed_text(wire.contact_identifier);
  // Needs `contactIdentifier` set just above, as it is the name shown for a contact without one.
  c.contactName = trimmed_or_none(wire.contact_name).value_or(c.contactIdentifier);
  c.accountIdentifier = trimmed_text(wire.account_identifier);
  c.contactRole = trimmed_or_none(wire.contact_role);
  c.medium = medium_or_internal(wire.medium);
  c.lastMessageAt = trimmed_or_none(wire.last_message_at);
  c.lastMessagePreview = trimmed_or_none(wire.last_message_preview);
  c.subject = trimmed_or_none(wire.subject);
  c.lastMessageDirection = trimmed_or_none(wire.last_message_direction);
  c.lastMessageStatus = trimmed_or_none(wire.last_message_status);
  // A negative count is raised to 0, so -3 shows as nothing unread.
  c.unreadCount = std::max<int64_t>(wire.unread_count.value_or(0), 0);
  c.isPinned = wire.is_pinned.value_or(false);
  c.visibility = trimmed_or_none(wire.visibility).value_or("workspace");
  c.ownerAccountId = trimmed_or_none(wire.owner_account_id);
  return c;
}

ConversationMessage conversation_message_from_wire(const records::AppMessage& wire) {
  ConversationMessage m;
  m.id = wire.id ? std::to_string(*wire.id) : std::string();
  m.body = trimmed_text(wire.content);
  m.htmlBody = trimmed_or_none(wire.content_html);
  m.subject = trimmed_or_none(wire.subject);
  m.senderName = trimmed_text(wire.sender_name);
  m.senderKind = trimmed_or_none(wire.sender_type).value_or("system");
  m.direction = trimmed_or_none(wire.direction).value_or("inbound");
  m.medium = medium_or_internal(wire.medium);
  m.status = trimmed_or_none(wire.status).value_or("sent");
  // Passed on as received, without the trimming the other texts get.
  m.sentAt = wire.occurred_at.value_or("");
  if (wire.text && wire.text->media_count) m.attachmentCount = std::max<int64_t>(*wire.text->media_count, 0);
  if (wire.delivery) {
    const auto& d = *wire.delivery;
    m.delivery = MessageDelivery{trimmed_text(d.state), std::max<int64_t>(d.attempts.value_or(0), 0),
                                 trimmed_or_none(d.claimed_at), trimmed_or_none(d.next_attempt_at),
                                 trimmed_or_none(d.settled_at), trimmed_or_none(d.error)};
  }
  return m;
}

void sort_conversations(std::vector<Conversation>& conversations) {
  // Comparing times as text gives time order only while they share one format and offset. Equal
  // times compare as neither before the other, so those conversations keep their incoming order.
  // Ids compare as text too: "10" comes before "9".
  std::ranges::stable_sort(conversations, [](const Conversation& a, const Conversation& b) {
    if (a.lastMessageAt.has_value() != b.lastMessageAt.has_value()) return a.lastMessageAt.has_value();
    if (a.lastMessageAt) return *a.lastMessageAt > *b.lastMessageAt;
    return a.id < b.id;
  });
}

std::optional<int64_t> parse_signed_id(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  // Rejects the empty text and a lone sign, which would otherwise come out as 0.
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number so that the lowest value fits as well.
  int64_t value = 0;
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds toward zero,
    // which makes the bound exact: at -922337203685477580 a digit 8 has the bound
    // -922337203685477580 and passes, reaching the lowest value, while a digit 9 has the bound
    // -922337203685477579 and is refused.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart in 64 bits, so "9223372036854775808" gives none
  // while the same digits with a minus sign are accepted.
  if (value == lowest) return std::nullopt;
  return -value;
}

std::string unknown_shape(std::string_view member, std::string_view fault) {
  return fmt::format("The {} came back in a shape this app does not know: {}", member, fault);
}

}  // namespace vantrel::features::conversations
