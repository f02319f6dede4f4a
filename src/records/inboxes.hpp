#pragma once

// Shared inboxes. The platform sends them camelCase or snake_case and may leave anything out;
// the interface gets the filled form (`AppInboxView`) that `app_inbox_from_wire` builds.

#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

struct AppInboxMember {
  std::optional<std::string> accountId;
  std::optional<std::string> displayName;
  std::optional<std::string> addedAt;
};
VANTREL_RECORD(AppInboxMember, "AppInboxMember", field("accountId", &R::accountId).alias("account_id"),
               field("displayName", &R::displayName).alias("display_name"),
               field("addedAt", &R::addedAt).alias("added_at"))

struct AppInbox {
  std::optional<std::string> medium;
  std::optional<std::string> accountIdentifier;
  std::optional<std::vector<AppInboxMember>> members;
  std::optional<std::vector<std::string>> ownerAccountIds;
};
VANTREL_RECORD(AppInbox, "AppInbox", field("medium", &R::medium),
               field("accountIdentifier", &R::accountIdentifier).alias("account_identifier"),
               field("members", &R::members).or_default(),
               field("ownerAccountIds", &R::ownerAccountIds).alias("owner_account_ids").or_default())

struct AppInboxMemberView {
  std::string accountId;
  std::optional<std::string> displayName;
  std::optional<std::string> addedAt;
};
VANTREL_RECORD(AppInboxMemberView, "AppInboxMember", field("accountId", &R::accountId),
               field("displayName", &R::displayName), field("addedAt", &R::addedAt))

struct AppInboxView {
  std::string medium;
  std::string accountIdentifier;
  std::vector<AppInboxMemberView> members;
  std::vector<std::string> ownerAccountIds;
};
VANTREL_RECORD(AppInboxView, "AppInbox", field("medium", &R::medium),
               field("accountIdentifier", &R::accountIdentifier), field("members", &R::members),
               field("ownerAccountIds", &R::ownerAccountIds))

// Trims the texts, names a blank medium "internal", drops members without an account and turns
// blank member texts into none.
AppInboxView app_inbox_from_wire(AppInbox inbox);

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::AppInboxMember)
VANTREL_RECORD_EXTERN(vantrel::records::AppInbox)
VANTREL_RECORD_EXTERN(vantrel::records::AppInboxMemberView)
VANTREL_RECORD_EXTERN(vantrel::records::AppInboxView)
