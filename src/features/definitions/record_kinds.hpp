#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::features::definitions {

// The collection key the platform's routes use for a record-kind word, the word itself when it
// is a plain identifier, or none.
std::optional<std::string> record_kind_collection(std::string_view word);

}  // namespace vantrel::features::definitions
