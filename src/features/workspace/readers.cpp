/*
 * Converts decoded platform answers into the typed values other areas work with. Most readers rest
 * on a few small helpers that read one member and replace a missing or mistyped one with an empty
 * text or a given flag, so they give a filled struct, not an error. The mailbox search and the
 * agent directory look for their list under the answer's `data`. Errors come only from an unknown
 * mailbox kind, a blank connection id, an unreadable contact import and the relayed mailbox
 * request.
 */
#include "features/workspace/readers.hpp"

#include <fmt/format.h>

#include <utility>

#include "api/relay.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"

namespace vantrel::features::workspace {

namespace {

using json::member;

// A missing member, one that is no string and an empty string all give the same result, so callers
// cannot tell them apart.
std::string text_or_empty(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Only a real boolean counts; a 1 or the text "true" gives `fallback`.
bool flag_or(const Json& object, std::string_view key, bool fallback) {
  const Json* value = member(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::string> none_if_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string trimmed(const Json& object, std::string_view key) {
  return text::trimmed(text_or_empty(object, key));
}

// Trimmed, ASCII capitals made small; other characters as they are.
std::string mailbox_form(std::string_view text) {
  std::string out(text::trim_white_space(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string updated_at_of(const Json& mailbox) {
  std::string synced = text_or_empty(mailbox, "last_synced_at");
  return synced.empty() ? text_or_empty(mailbox, "created_at") : synced;
}

}  // namespace

// --- Mailboxes -----------------------------------------------------------------------------------

Result<Json> create_mailbox(shell::App& app, std::string provider, std::string address, std::string connection_id) {
  return api::relay(app, api::Method::post, route("v1/mailboxes"),
                    Json{{"address", address}, {"connection_id", connection_id}, {"provider", provider}});
}

Result<std::string> mailbox_provider(std::string_view kind) {
  // The match is exact, so "Gmail" with a capital is refused.
  if (kind == "outlook") return std::string("microsoft");
  if (kind == "gmail") return std::string("google");
  return fail(fmt::format("{} is not a mailbox this app connects.", kind));
}

std::optional<Json> find_mailbox(const Json& answer, std::string_view provider, std::string_view address) {
  const Json* data = member(answer, "data");
  if (!data || !data->is_array()) return std::nullopt;
  const std::string wanted_address = mailbox_form(address);
  const std::string wanted_provider = mailbox_form(provider);
  for (const auto& element : *data) {
    if (mailbox_form(text_or_empty(element, "address")) != wanted_address) continue;
    // Returns a copy, so the result does not depend on how long `answer` lives.
    if (mailbox_form(text_or_empty(element, "provider")) == wanted_provider) return element;
  }
  return std::nullopt;
}

MailboxWatch mailbox_watch_state(const Json& answer, std::string_view provider, std::string_view address) {
  // Without a match the defaults go back, which say that no mailbox exists; `expired`, `expiresAt`
  // and `processingMode` keep their defaults in either case.
  MailboxWatch watch;
  if (auto found = find_mailbox(answer, provider, address)) {
    watch.exists = true;
    watch.active = flag_or(*found, "watching", false);
    watch.updatedAt = updated_at_of(*found);
  }
  return watch;
}

Mailbox mailbox_from_json(const Json& mailbox) {
  // The values are positional and must follow the member order of `Mailbox`: `watching` fills
  // `hasRefreshToken`, and the empty text is `expiresAt`.
  return Mailbox{text_or_empty(mailbox, "address"), text_or_empty(mailbox, "provider"),
                 flag_or(mailbox, "mine", false),   flag_or(mailbox, "watching", false),
                 std::string(),                     updated_at_of(mailbox)};
}

EmailSender email_sender_from_mailbox(const Json& mailbox, std::size_t position) {
  // Position 0 alone is the default; the two closing `true` values are `isActive` and
  // `repliesTracked`, which do not depend on the answer.
  return EmailSender{text_or_empty(mailbox, "address"), text_or_empty(mailbox, "provider"), position == 0, true,
                     true};
}

EmailSignature email_signature_from_json(const Json& signature) {
  // Both flags stay true unless the answer holds a false.
  return EmailSignature{text_or_empty(signature, "id"),
                        text_or_empty(signature, "senderEmail"),
                        text_or_empty(signature, "displayName"),
                        text_or_empty(signature, "signatureHtml"),
                        text_or_empty(signature, "source"),
                        flag_or(signature, "applyToNew", true),
                        flag_or(signature, "applyToReplies", true)};
}

// --- Members and deals ---------------------------------------------------------------------------

std::vector<records::AgentDirectoryEntry> agent_directory_rows(const Json& answer) {
  std::vector<records::AgentDirectoryEntry> rows;
  const Json* data = member(answer, "data");
  if (!data || !data->is_array()) return rows;
  for (const auto& element : *data) {
    // Members without an account id are dropped, and the rest keep the answer's order.
    if (auto row = agent_directory_row(element)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::optional<records::AgentDirectoryEntry> agent_directory_row(const Json& member_object) {
  std::string id = trimmed(member_object, "accountId");
  if (id.empty()) return std::nullopt;
  std::string email = trimmed(member_object, "email");
  std::string name = trimmed(member_object, "displayName");
  // Copied before `email` is moved from below, so a member without a display name is listed under
  // the email.
  if (name.empty()) name = email;
  return records::AgentDirectoryEntry{std::move(id), std::move(name), std::move(email), trimmed(member_object, "role")};
}

std::optional<int64_t> deal_id_of(const Json& element) {
  const Json* id = member(element, "dealId");
  return id ? json::lenient_i64(*id) : std::nullopt;
}

// --- Zoom users and service numbers --------------------------------------------------------------

ZoomUserMapping zoom_user_from_json(const Json& row) {
  ZoomUserMapping user;
  user.zoom_user_id = text_or_empty(row, "id");
  user.zoom_user_name = text_or_empty(row, "name");
  user.zoom_user_email = text_or_empty(row, "email");
  user.extension_number = none_if_empty(text_or_empty(row, "extension"));
  user.mapped_user_email = none_if_empty(text_or_empty(row, "memberEmail"));
  user.mapped_user_name = none_if_empty(text_or_empty(row, "memberName"));
  // Must come before the next line: a row with only `memberEmail` gets that email as its name and
  // so counts as mapped, while a row with neither stays disabled.
  if (!user.mapped_user_name) user.mapped_user_name = user.mapped_user_email;
  user.mapping_enabled = user.mapped_user_name.has_value();
  return user;
}

ServiceNumber service_number_from_json(const Json& row, std::string_view primary_number) {
  ServiceNumber number;
  number.id = text_or_empty(row, "zoomNumberId");
  number.number = text_or_empty(row, "number");
  number.label = text_or_empty(row, "displayName");
  number.kind = none_if_empty(text_or_empty(row, "kind"));
  number.assignedTo = none_if_empty(text_or_empty(row, "assigneeName"));
  number.status = none_if_empty(text_or_empty(row, "status"));
  // The texts are compared as they stand, so the same number written with spaces does not match.
  number.isPrimary = row.is_object() && !primary_number.empty() && number.number == primary_number;
  return number;
}

bool is_call_or_sms(std::string_view medium) {
  return medium == "call" || medium == "sms";
}

// --- Contact import and aliases ------------------------------------------------------------------

Result<std::string> require_connection_id(std::string_view connection_id) {
  const std::string_view id = text::trim_white_space(connection_id);
  if (id.empty()) return fail("Say which connected account.");
  return std::string(id);
}

Result<ContactImport> read_contact_import(const Json& answer) {
  const Json* data = member(answer, "data");
  // When a `data` member is found it is the only thing read, even if it does not fit; the answer
  // itself serves when there is none.
  auto import = records::from_value<ContactImport>(data ? *data : answer);
  if (!import) return fail(fmt::format("The contact import's answer could not be read: {}", import.error().message));
  return std::move(*import);
}

std::vector<ConnectionAlias> string_list_from_json(const std::optional<Json>& aliases) {
  std::vector<ConnectionAlias> out;
  if (!aliases || !aliases->is_array()) return out;
  out.reserve(aliases->size());
  for (const auto& alias : *aliases) {
    // No element is filtered out, so positions match the input; the keys read are snake_case, the
    // members camelCase.
    out.push_back(ConnectionAlias{text_or_empty(alias, "id"), text_or_empty(alias, "address"),
                                  text_or_empty(alias, "display_name"), text_or_empty(alias, "imported_at")});
  }
  return out;
}

}  // namespace vantrel::features::workspace
