#pragma once

// Readers of the platform's mailbox, signature, member, Zoom and contact-import answers that the
// messaging, deals and accounting areas share. They read member by member from a decoded answer and
// never fail on a missing or mistyped member, except where a sentence is named.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/contacts.hpp"
#include "records/engine.hpp"
#include "records/workspace.hpp"
#include "shell/app.hpp"

namespace vantrel::features::workspace {

// --- Mailboxes -----------------------------------------------------------------------------------

struct Mailbox {
  std::string email;
  std::string provider;
  bool mine = false;
  bool hasRefreshToken = false;
  std::string expiresAt;
  std::string updatedAt;
};
VANTREL_RECORD(Mailbox, "Mailbox", field("email", &R::email), field("provider", &R::provider),
               field("mine", &R::mine), field("hasRefreshToken", &R::hasRefreshToken),
               field("expiresAt", &R::expiresAt), field("updatedAt", &R::updatedAt))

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

// POST v1/mailboxes with the three texts as given; the answer whole.
Result<Json> create_mailbox(shell::App& app, std::string provider, std::string address, std::string connection_id);
// "outlook" → "microsoft", "gmail" → "google"; anything else "{kind} is not a mailbox this app connects.".
Result<std::string> mailbox_provider(std::string_view kind);
// The first element of the answer's `data` array whose address and provider, trimmed and ASCII
// lower-cased, equal the given ones treated alike.
std::optional<Json> find_mailbox(const Json& answer, std::string_view provider, std::string_view address);
MailboxWatch mailbox_watch_state(const Json& answer, std::string_view provider, std::string_view address);
Mailbox mailbox_from_json(const Json& mailbox);
// The default sender is decided by position in the platform's list, before any filtering.
EmailSender email_sender_from_mailbox(const Json& mailbox, std::size_t position);
EmailSignature email_signature_from_json(const Json& signature);

// --- Members and deals ---------------------------------------------------------------------------

std::vector<records::AgentDirectoryEntry> agent_directory_rows(const Json& answer);
std::optional<records::AgentDirectoryEntry> agent_directory_row(const Json& member);
// The element's `dealId`, an integer or a text holding one.
std::optional<int64_t> deal_id_of(const Json& element);

// --- Zoom users and service numbers --------------------------------------------------------------

struct ZoomUserMapping {
  std::string zoom_user_id;
  std::string zoom_user_name;
  std::string zoom_user_email;
  std::optional<std::string> extension_number;
  std::optional<std::string> mapped_user_name;
  std::optional<std::string> mapped_user_email;
  bool mapping_enabled = false;
};
VANTREL_RECORD(ZoomUserMapping, "ZoomUserMapping", field("zoom_user_id", &R::zoom_user_id),
               field("zoom_user_name", &R::zoom_user_name), field("zoom_user_email", &R::zoom_user_email),
               field("extension_number", &R::extension_number), field("mapped_user_name", &R::mapped_user_name),
               field("mapped_user_email", &R::mapped_user_email), field("mapping_enabled", &R::mapping_enabled))

struct ServiceNumber {
  std::string id;
  std::string number;
  std::string label;
  std::optional<std::string> kind;
  std::optional<std::string> assignedTo;
  std::optional<std::string> status;
  bool isPrimary = false;
};
VANTREL_RECORD(ServiceNumber, "ServiceNumber", field("id", &R::id), field("number", &R::number),
               field("label", &R::label), field("kind", &R::kind), field("assignedTo", &R::assignedTo),
               field("status", &R::status), field("isPrimary", &R::isPrimary))

ZoomUserMapping zoom_user_from_json(const Json& row);
// Primary exactly when `primary_number` is not empty and equals the row's `number` byte for byte.
ServiceNumber service_number_from_json(const Json& row, std::string_view primary_number);
bool is_call_or_sms(std::string_view medium);

// --- Contact import and aliases ------------------------------------------------------------------

using records::ContactImport;

struct ConnectionAlias {
  std::string id;
  std::string address;
  std::string displayName;
  std::string importedAt;
};
VANTREL_RECORD(ConnectionAlias, "ConnectionAlias", field("id", &R::id), field("address", &R::address),
               field("displayName", &R::displayName), field("importedAt", &R::importedAt))

// The trimmed id, or "Say which connected account.".
Result<std::string> require_connection_id(std::string_view connection_id);
// The answer's `data` (or the answer itself) read as a ContactImport, or
// "The contact import's answer could not be read: {reason}".
Result<ContactImport> read_contact_import(const Json& answer);
// One alias per element of an array (non-objects give four empty texts); none or a non-array: empty.
std::vector<ConnectionAlias> string_list_from_json(const std::optional<Json>& aliases);

}  // namespace vantrel::features::workspace
