#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::definitions {

// The collection key the platform's routes use for a record-kind word, the word itself when it
// is a plain identifier, or none.
std::optional<std::string> record_kind_collection(std::string_view word);

// A collection key that names a user board directly ("board-" and 32 lowercase hex digits) gives
// that board's id, written as a UUID; any other text gives none.
std::optional<std::string> board_id_from_key(std::string_view key);

// The id of the board that keeps a record kind's records: a board reference answers without a
// request, anything else is looked up among the workspace's definitions (the first with that key).
Result<std::string> definition_for_kind(shell::App& app, std::string_view kind);

}  // namespace vantrel::features::definitions
