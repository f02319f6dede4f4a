/*
 * Maps a record-kind word to a collection key, first through a fixed table and then by letting a
 * plain word through unchanged.
 */
#include "features/definitions/record_kinds.hpp"

#include <array>
#include <utility>

namespace vantrel::features::definitions {

std::optional<std::string> record_kind_collection(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable{{
      {"lead", "leads"},
      {"leads", "leads"},
      {"deals", "deals"},
      {"facility", "deals"},
      {"offer", "offers"},
      {"offers", "offers"},
      {"lenders", "lenders"},
      {"capital_source", "lenders"},
      {"merchants", "merchants"},
      {"counterparty", "merchants"},
      {"submission", "submissions"},
      {"submissions", "submissions"},
  }};
  // An empty word would pass the character loop below and come back as an empty key.
  if (word.empty()) return std::nullopt;
  for (const auto& [w, collection] : kTable)
    if (w == word) return std::string(collection);
  // Words outside the table are compared by character only: "my-board" is returned as it is, "a/b"
  // gives none.
  for (char c : word) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return std::nullopt;
  }
  return std::string(word);
}

}  // namespace vantrel::features::definitions
