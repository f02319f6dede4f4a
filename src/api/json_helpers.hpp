#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vantrel::api {

// A text member trimmed of Unicode white space; empty when missing or not text.
std::string json_trimmed_str(const Json& object, std::string_view key);

// The collection key the platform's routes use for a record-kind word, the word itself when it
// is a plain identifier, or none.
std::optional<std::string> record_kind_collection(std::string_view word);

}  // namespace vantrel::api
