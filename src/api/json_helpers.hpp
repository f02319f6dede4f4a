#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vantrel::api {

// A text member trimmed of Unicode white space; empty when missing or not text.
std::string json_trimmed_str(const Json& object, std::string_view key);

// A JSON integer within the signed 64-bit range, by its kind: 3.0 and 1e2 are floating and give none,
// as do texts of digits and integers beyond the range.
std::optional<int64_t> json_exact_i64(const Json& value);

// The collection key the platform's routes use for a record-kind word, the word itself when it
// is a plain identifier, or none.
std::optional<std::string> record_kind_collection(std::string_view word);

}  // namespace vantrel::api
