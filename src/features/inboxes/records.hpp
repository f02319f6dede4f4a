#pragma once

// What the interface receives about the people and addresses of the communications service: a
// record's contacts, a connection's imported aliases, e-mail signatures and senders, and the
// participants of a conversation; with the readers that build them from free platform answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/contacts.hpp"
#include "records/engine.hpp"

namespace vantrel::features::inboxes {

struct CommsContact {
  std::string role;
  std::string name;
  std::string email;
  std::string phone;
  std::string label;
};
VANTREL_RECORD(CommsContact, "CommsContact", field("role", &R::role), field("name", &R::name),
               field("email", &R::email), field("phone", &R::phone), field("label", &R::label))

// call and sms are phones, email is e-mail; any other medium is e-mail when the identifier holds "@".
CommsContact comms_contact_from_record(const records::AppRecordContact& contact);

struct ConnectionAlias {
  std::string id;
  std::string address;
  std::string displayName;
  std::string importedAt;
};
VANTREL_RECORD(ConnectionAlias, "ConnectionAlias", field("id", &R::id), field("address", &R::address),
               field("displayName", &R::displayName), field("importedAt", &R::importedAt))

struct SkippedAlias {
  std::string address;
  std::string reason;
};
VANTREL_RECORD(SkippedAlias, "SkippedAlias", field("address", &R::address), field("reason", &R::reason))

struct AliasImport {
  std::vector<ConnectionAlias> aliases;
  uint64_t added = 0;
  uint64_t removed = 0;
  uint64_t signatures = 0;
  std::vector<SkippedAlias> skipped;
};
VANTREL_RECORD(AliasImport, "AliasImport", field("aliases", &R::aliases), field("added", &R::added),
               field("removed", &R::removed), field("signatures", &R::signatures),
               field("skipped", &R::skipped))

struct EmailSignature {
  std::string id;
  std::string senderEmail;
  std::string displayName;
  std::string signatureHtml;
  std::string source;
  bool applyToNew = true;
  bool applyToReplies = true;
};
VANTREL_RECORD(EmailSignature, "EmailSignature", field("id", &R::id), field("senderEmail", &R::senderEmail),
               field("displayName", &R::displayName), field("signatureHtml", &R::signatureHtml),
               field("source", &R::source), field("applyToNew", &R::applyToNew),
               field("applyToReplies", &R::applyToReplies))

struct EmailSender {
  std::string email;
  std::string provider;
  bool isDefault = false;
  bool isActive = true;
  bool repliesTracked = true;
};
VANTREL_RECORD(EmailSender, "EmailSender", field("email", &R::email), field("provider", &R::provider),
               field("isDefault", &R::isDefault), field("isActive", &R::isActive),
               field("repliesTracked", &R::repliesTracked))

struct ChannelParticipant {
  std::string id;
  std::string kind;
  std::optional<std::string> userId;
  std::string name;
  std::string email;
  std::string phone;
  std::string role;
};
VANTREL_RECORD(ChannelParticipant, "ChannelParticipant", field("id", &R::id), field("kind", &R::kind),
               field("userId", &R::userId), field("name", &R::name), field("email", &R::email),
               field("phone", &R::phone), field("role", &R::role))

// The readers below never fail: what does not fit reads as "", 0, true or an empty list.

// One alias per element of an array; [] for anything else (absent included).
std::vector<ConnectionAlias> string_list_from_json(const Json* value);
SkippedAlias skipped_alias_from_json(const Json& value);
EmailSignature email_signature_from_json(const Json& value);
// The sender of the mailbox at `position` of the platform's list; the first one is the default.
EmailSender email_sender_from_mailbox(const Json& value, std::size_t position);
ChannelParticipant channel_participant_from_json(const Json& value);

// The connection id trimmed; "Say which connected account." when nothing is left.
Result<std::string> require_connection_id(std::string_view connection_id);
// A ContactImport from `data` when the answer has it, else from the whole answer.
Result<records::ContactImport> read_contact_import(Json answer);

Result<int64_t> parse_thread_id(std::string_view text);
Result<int64_t> parse_message_id(std::string_view text);

}  // namespace vantrel::features::inboxes
