/*
 * Resolves a record kind to the id of the definition that keeps it. The kind is first mapped to a
 * collection key; a key in board form already contains the id and is only reformatted, while any
 * other key is searched for in the workspace's definitions.
 */
#include "features/definitions/library_root.hpp"

#include <fmt/format.h>

#include <vector>

#include "features/definitions/record_kinds.hpp"
#include "features/definitions/requests.hpp"

namespace vantrel::features::definitions {
namespace {

// Only the id and the key of a definition matter here; the rest of it is not read.
struct DefinitionKeyRow {
  std::string id;
  std::string key;
};
VANTREL_RECORD(DefinitionKeyRow, "BoardDefinition", field("id", &R::id), field("key", &R::key))

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<std::string> board_id_from_key(std::string_view key) {
  constexpr std::string_view prefix = "board-";
  // The exact length, 6 + 32 = 38, is checked first, so the slices below cannot run past the end.
  if (key.size() != prefix.size() + 32 || !key.starts_with(prefix)) return std::nullopt;
  const std::string_view hex = key.substr(prefix.size());
  for (char c : hex)
    if (!is_lower_hex(c)) return std::nullopt;
  // The digits are cut 8-4-4-4-12, the last group taking what remains from offset 20.
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

Result<std::string> definition_for_kind(shell::App& app, std::string_view kind) {
  const auto collection = record_kind_collection(kind);
  if (!collection) return fail(fmt::format("This workspace keeps no board for {} records.", kind));
  // The id comes from the key alone; nothing here checks that such a board exists.
  if (auto board = board_id_from_key(*collection)) return *board;
  auto definitions = list_definitions<DefinitionKeyRow>(app);
  if (!definitions) return std::unexpected(std::move(definitions.error()));
  for (auto& definition : *definitions)
    if (definition.key == *collection) return std::move(definition.id);
  return fail(fmt::format("This workspace has no {} board yet.", *collection));
}

}  // namespace vantrel::features::definitions
