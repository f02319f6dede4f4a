#pragma once

// Finding the workspace definition (board) that keeps a kind of record, for the areas that address a
// record by its kind word and row id.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::definitions {

// The id of a board reference ("board-" and 32 lower-case hex digits) written as a UUID; none for
// any other key.
std::optional<std::string> board_id_from_key(std::string_view key);

// The id of the definition that keeps records of the kind word (taken as sent, not trimmed). A board
// reference is answered without a request; any other key lists the definitions once.
Result<std::string> definition_for_kind(shell::App& app, std::string_view kind);

}  // namespace vantrel::features::definitions
