#pragma once

// Reading a signed 64-bit integer out of an already decoded JSON value, by two rules. No I/O.

#include <cstdint>
#include <optional>

#include "core/json.hpp"

namespace vantrel::json {

// A JSON integer within the signed 64-bit range, by its kind: 3.0 and 1e2 are floating and give none,
// as do texts of digits and integers beyond the range.
std::optional<int64_t> exact_i64(const Json& value);

// exact_i64, or a text that after White_Space trimming is an optional sign and decimal digits within
// the range ("-7", " +12 "); none for anything else (null, "", fractions, overflow).
std::optional<int64_t> lenient_i64(const Json& value);

}  // namespace vantrel::json
