/*
 * Builds the inbox records from typed contacts and free platform JSON, and turns id texts into
 * integers. The JSON readers are lenient and leave a field empty when its member is missing or of
 * the wrong type, while the two id parsers refuse bad text with a sentence for the user.
 */
#include "features/inboxes/records.hpp"

#include <limits>

#include "core/json/values.hpp"
#include "core/json/write.hpp"
#include "features/conversations/conversations.hpp"

namespace vantrel::features::inboxes {
namespace {

using json::member;

std::string text_of(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace

CommsContact comms_contact_from_record(const records::AppRecordContact& contact) {
  bool phone = false;
  if (contact.medium == "call" || contact.medium == "sms") {
    phone = true;
  } else if (contact.medium != "email") {
    // Reached for mediums other than call, sms and email, where the identifier itself decides:
    // without "@" it is taken for a phone number.
    phone = contact.contact_identifier.find('@') == std::string::npos;
  }
  CommsContact c;
  c.role = contact.contact_role;
  c.name = contact.contact_name;
  (phone ? c.phone : c.email) = contact.contact_identifier;
  c.label = contact.medium;
  return c;
}

SkippedAlias skipped_alias_from_json(const Json& value) {
  return {text_of(value, "address"), text_of(value, "reason")};
}

ChannelParticipant channel_participant_from_json(const Json& value) {
  ChannelParticipant p;
  if (const Json* id = member(value, "id")) {
    // The id may come as text or as a number; 42 becomes "42", so the interface sees text either
    // way.
    if (id->is_string()) p.id = id->get<std::string>();
    else if (id->is_number()) p.id = json::write(*id);
  }
  p.kind = text_of(value, "participant_type");
  if (const Json* user = member(value, "user_id")) {
    if (user->is_number_unsigned()) {
      const auto v = user->get<uint64_t>();
      // Larger values leave userId unset, which keeps it within the signed 64-bit range that
      // remove_channel_participant parses it back into.
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) p.userId = std::to_string(v);
    } else if (user->is_number_integer()) {
      p.userId = std::to_string(user->get<int64_t>());
    }
  }
  p.name = text_of(value, "external_contact_name");
  p.email = text_of(value, "external_contact_email");
  p.phone = text_of(value, "external_contact_phone");
  p.role = text_of(value, "role");
  return p;
}

Result<int64_t> parse_thread_id(std::string_view text) {
  if (auto id = conversations::parse_signed_id(text)) return *id;
  return fail("That thread id is not one this workspace could have issued.");
}

Result<int64_t> parse_message_id(std::string_view text) {
  if (auto id = conversations::parse_signed_id(text)) return *id;
  return fail("That message id is not one this workspace could have issued.");
}

}  // namespace vantrel::features::inboxes
