#pragma once

// Record ids that reach a command as text: read into the signed 64-bit integer the platform issued.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace vantrel {

// The text trimmed of white space, then read with text::parse_signed_decimal; anything else fails
// with "That {kind} id is not one this workspace could have issued."
Result<int64_t> parse_record_id(std::string_view text, std::string_view kind);

}  // namespace vantrel
