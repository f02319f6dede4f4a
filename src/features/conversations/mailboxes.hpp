#pragma once

// Mailboxes registered for watching: the kinds this app connects, the platform's mailbox list and
// what it says about one address.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::conversations {

struct MailboxStatus {
  std::string provider;
  bool connected = false;
  std::string email;
  std::string reason;
};
VANTREL_RECORD(MailboxStatus, "MailboxStatus", field("provider", &R::provider), field("connected", &R::connected),
               field("email", &R::email), field("reason", &R::reason))

struct MailboxWatch {
  bool exists = false;
  bool active = false;
  bool expired = false;
  std::string expiresAt;
  std::string updatedAt;
  std::string processingMode;
};
VANTREL_RECORD(MailboxWatch, "MailboxWatch", field("exists", &R::exists), field("active", &R::active),
               field("expired", &R::expired), field("expiresAt", &R::expiresAt), field("updatedAt", &R::updatedAt),
               field("processingMode", &R::processingMode))

// "outlook" -> "microsoft", "gmail" -> "google", exactly as written.
Result<std::string> mailbox_provider(std::string_view kind);
// POST v1/mailboxes {provider, address, connection_id}; the answer is not read.
Result<void> create_mailbox(shell::App& app, const std::string& provider, const std::string& address,
                            const std::string& connection_id);
// The first entry of the list's `data` whose address and provider match, both sides trimmed and
// compared without ASCII case; null when none does.
const Json* find_mailbox(const Json& list, std::string_view provider, std::string_view address);
MailboxWatch mailbox_watch_state(const Json& list, std::string_view provider, std::string_view address);

}  // namespace vantrel::features::conversations
