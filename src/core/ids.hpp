#pragma once

// Record ids that reach a command as text: read into the signed 64-bit integer the platform issued.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace vantrel {

// An optional single "+" or "-" and one or more decimal digits, nothing else, within int64.
std::optional<int64_t> parse_decimal_i64(std::string_view text);

// The text trimmed of white space, then read as above; anything else fails with "That {kind} id is not
// one this workspace could have issued."
Result<int64_t> parse_record_id(std::string_view text, std::string_view kind);

}  // namespace vantrel
