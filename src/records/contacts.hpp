#pragma once

// The people conversations reach: a record's contacts, a connection's contact import, and the
// participant the interface adds to a conversation.

#include <cstdint>
#include <optional>
#include <string>

#include "records/engine.hpp"

namespace vantrel::records {

// Plain texts: an absent key reads as empty, but null is refused.
struct AppRecordContact {
  std::string medium;
  std::string contact_identifier;
  std::string contact_name;
  std::string contact_role;
};
VANTREL_RECORD(AppRecordContact, "AppRecordContact", field("medium", &R::medium).or_default(),
               field("contact_identifier", &R::contact_identifier).or_default(),
               field("contact_name", &R::contact_name).or_default(),
               field("contact_role", &R::contact_role).or_default())

// Read from the platform and answered to the interface unchanged.
struct ContactImport {
  std::string connectionId;
  std::string status;
  uint64_t seen = 0;
  uint64_t created = 0;
  uint64_t updated = 0;
  bool truncated = false;
  std::string error;
  std::optional<std::string> lastRunAt;
};
VANTREL_RECORD(ContactImport, "ContactImport", field("connectionId", &R::connectionId),
               field("status", &R::status), field("seen", &R::seen), field("created", &R::created),
               field("updated", &R::updated), field("truncated", &R::truncated), field("error", &R::error),
               field("lastRunAt", &R::lastRunAt))

// Either a workspace member (`userId`) or an outside contact; the command decides what it accepts.
struct AddParticipantInput {
  std::optional<std::string> userId;
  std::optional<std::string> externalName;
  std::optional<std::string> externalEmail;
  std::optional<std::string> externalPhone;
  std::optional<std::string> role;
};
VANTREL_RECORD(AddParticipantInput, "AddParticipantInput", field("userId", &R::userId),
               field("externalName", &R::externalName), field("externalEmail", &R::externalEmail),
               field("externalPhone", &R::externalPhone), field("role", &R::role))

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::AppRecordContact)
VANTREL_RECORD_EXTERN(vantrel::records::ContactImport)
VANTREL_RECORD_EXTERN(vantrel::records::AddParticipantInput)
