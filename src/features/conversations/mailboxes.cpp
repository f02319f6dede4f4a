/*
 * Names the provider behind a mailbox kind, registers a mailbox with the platform and reads the
 * watch state of one address out of the platform's mailbox list. The state is built from the entry
 * `find_mailbox` returns, which is a pointer into the caller's list and holds only as long as that
 * list lives unchanged.
 */
#include "features/conversations/mailboxes.hpp"

#include <fmt/format.h>

#include "api/relay.hpp"
#include "core/text.hpp"

namespace vantrel::features::conversations {
namespace {

// Gives "" for a missing member, another type or a value that is not an object, so list entries
// can be compared without checking their shape first.
std::string text_of(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto it = value.find(std::string(key));
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool same_folded(std::string_view a, std::string_view b) {
  return text::iequals(text::trim_white_space(a), text::trim_white_space(b));
}

}  // namespace

Result<std::string> mailbox_provider(std::string_view kind) {
  if (kind == "outlook") return std::string("microsoft");
  if (kind == "gmail") return std::string("google");
  return fail(fmt::format("{} is not a mailbox this app connects.", kind));
}

Result<void> create_mailbox(shell::App& app, const std::string& provider, const std::string& address,
                            const std::string& connection_id) {
  auto answer = api::relay(app, api::Method::post, route("v1/mailboxes"),
                           Json{{"provider", provider}, {"address", address}, {"connection_id", connection_id}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

const Json* find_mailbox(const Json& list, std::string_view provider, std::string_view address) {
  if (!list.is_object()) return nullptr;
  const auto data = list.find("data");
  if (data == list.end() || !data->is_array()) return nullptr;
  for (const auto& entry : *data)
    if (same_folded(text_of(entry, "address"), address) && same_folded(text_of(entry, "provider"), provider))
      return &entry;
  return nullptr;
}

MailboxWatch mailbox_watch_state(const Json& list, std::string_view provider, std::string_view address) {
  MailboxWatch watch;
  const Json* entry = find_mailbox(list, provider, address);
  // An unlisted mailbox is a normal result, told by `exists` staying false, not an error.
  if (entry == nullptr) return watch;
  watch.exists = true;
  const auto watching = entry->find("watching");
  watch.active = watching != entry->end() && watching->is_boolean() && watching->get<bool>();
  watch.updatedAt = text_of(*entry, "last_synced_at");
  // A mailbox without a sync time shows when it was created instead; with neither, the text stays
  // empty.
  if (watch.updatedAt.empty()) watch.updatedAt = text_of(*entry, "created_at");
  return watch;
}

}  // namespace vantrel::features::conversations
