/*
 * Turns JSON answers into inbox views and visibility defaults, keeping no state between calls. A
 * lookup runs through three layers: find_updated_inbox searches the list from inboxes_from_answer,
 * which picks the array and leaves its elements to inboxes_from_values.
 */
#include "features/conversations/inboxes.hpp"

#include <fmt/format.h>

namespace vantrel::features::conversations {

Result<std::vector<records::AppInboxView>> inboxes_from_values(const Json& values) {
  std::vector<records::AppInboxView> inboxes;
  for (const auto& element : values) {
    auto inbox = records::from_value<records::AppInbox>(element);
    if (!inbox) return fail(fmt::format("unexpected response shape: {}", inbox.error().message));
    inboxes.push_back(records::app_inbox_from_wire(std::move(*inbox)));
  }
  return inboxes;
}

Result<std::vector<records::AppInboxView>> inboxes_from_answer(const Json& answer) {
  if (answer.is_array()) return inboxes_from_values(answer);
  if (answer.is_object()) {
    const auto it = answer.find("inboxes");
    if (it != answer.end() && it->is_array()) return inboxes_from_values(*it);
  }
  // An answer of another shape is not an error, so callers cannot tell it from an empty list.
  return std::vector<records::AppInboxView>{};
}

Result<records::AppInboxView> find_updated_inbox(const Json& answer, std::string_view medium,
                                                 std::string_view identifier) {
  // The whole list is read before the search, so one unreadable inbox fails the lookup even when
  // the match comes before it.
  auto inboxes = inboxes_from_answer(answer);
  if (!inboxes) return std::unexpected(std::move(inboxes.error()));
  for (auto& inbox : *inboxes)
    if (inbox.medium == medium && inbox.accountIdentifier == identifier) return std::move(inbox);
  return fail(fmt::format("the updated {} inbox {} was not returned", medium, identifier));
}

VisibilityDefaults visibility_defaults_from_answer(const Json& answer) {
  VisibilityDefaults result;
  if (!answer.is_object()) return result;
  const auto it = answer.find("defaults");
  if (it == answer.end() || !it->is_object()) return result;
  for (const auto& [key, value] : it->items()) {
    if (!value.is_string()) continue;
    const auto& word = value.get_ref<const std::string&>();
    // Other words are dropped without an error: {"a": "private", "b": "public", "c": 1} leaves
    // only a.
    if (word == "private" || word == "workspace") result.defaults.emplace(key, word);
  }
  return result;
}

}  // namespace vantrel::features::conversations
