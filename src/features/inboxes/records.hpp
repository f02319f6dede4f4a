#pragma once

// What the interface receives about the people and addresses of the communications service: a
// record's contacts, the outcome of a connection's alias import, and the participants of a
// conversation; with the readers that build them from free platform answers. Aliases, e-mail
// signatures and senders are the workspace readers' records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/workspace/workspace.hpp"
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

struct SkippedAlias {
  std::string address;
  std::string reason;
};
VANTREL_RECORD(SkippedAlias, "SkippedAlias", field("address", &R::address), field("reason", &R::reason))

struct AliasImport {
  std::vector<workspace::ConnectionAlias> aliases;
  uint64_t added = 0;
  uint64_t removed = 0;
  uint64_t signatures = 0;
  std::vector<SkippedAlias> skipped;
};
VANTREL_RECORD(AliasImport, "AliasImport", field("aliases", &R::aliases), field("added", &R::added),
               field("removed", &R::removed), field("signatures", &R::signatures),
               field("skipped", &R::skipped))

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

SkippedAlias skipped_alias_from_json(const Json& value);
ChannelParticipant channel_participant_from_json(const Json& value);

Result<int64_t> parse_thread_id(std::string_view text);
Result<int64_t> parse_message_id(std::string_view text);

}  // namespace vantrel::features::inboxes
