#include "features/definitions/record_kinds.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "features/definitions/requests.hpp"
#include "records/definitions.hpp"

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
  if (word.empty()) return std::nullopt;
  for (const auto& [w, collection] : kTable)
    if (w == word) return std::string(collection);
  for (char c : word) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return std::nullopt;
  }
  return std::string(word);
}

std::optional<std::string> board_id_from_key(std::string_view key) {
  constexpr std::string_view kPrefix = "board-";
  if (key.size() != kPrefix.size() + 32 || !key.starts_with(kPrefix)) return std::nullopt;
  const std::string_view hex = key.substr(kPrefix.size());
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

Result<std::string> definition_for_kind(shell::App& app, std::string_view kind) {
  const auto collection = record_kind_collection(kind);
  if (!collection) return fail(fmt::format("This workspace keeps no board for {} records.", kind));
  if (auto board = board_id_from_key(*collection)) return std::move(*board);
  auto definitions = list_definitions<records::BoardDefinition>(app);
  if (!definitions) return std::unexpected(std::move(definitions.error()));
  for (auto& definition : *definitions) {
    if (definition.key == *collection) return std::move(definition.id);
  }
  return fail(fmt::format("This workspace has no {} board yet.", *collection));
}

}  // namespace vantrel::features::definitions
