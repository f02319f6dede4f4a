#include "api/json_helpers.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace vantrel::api {

std::string json_trimmed_str(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::trim_white_space(it->get_ref<const std::string&>()));
}

std::optional<std::string> record_kind_collection(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTable{{
      {"lead", "leads"}, {"leads", "leads"}, {"deals", "deals"}, {"facility", "deals"},
      {"offer", "offers"}, {"offers", "offers"}, {"lenders", "lenders"}, {"capital_source", "lenders"},
      {"merchants", "merchants"}, {"counterparty", "merchants"}, {"submission", "submissions"},
      {"submissions", "submissions"},
  }};
  if (word.empty()) return std::nullopt;
  for (const auto& [w, collection] : kTable)
    if (w == word) return std::string(collection);
  for (char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return std::nullopt;
  }
  return std::string(word);
}

}  // namespace vantrel::api
