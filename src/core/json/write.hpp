#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vantrel::json {

// Appends `text` as a JSON string: only the quote mark, the backslash and control characters
// are escaped, everything else is written as it is.
void append_string(std::string& out, std::string_view text);
// The same without the quote marks around it: for a string written in pieces.
void append_escaped(std::string& out, std::string_view text);

// Appends a float in its shortest form that reads back to the same value: plain notation for
// magnitudes in [1e-5, 1e16) with whole values keeping ".0", exponent notation otherwise
// ("1e16", "1.5e-7"); NaN and the infinities become null.
void append_float(std::string& out, double value);
// The same written at `out`, which has room for kMaxFloatText bytes; returns the end.
inline constexpr size_t kMaxFloatText = 32;
char* put_float(char* out, double value);
// The same for a nonzero float given by its shortest digits (1 to 17 of them, without leading or
// trailing zeros) and the power of ten of the first one: "125", -3 is 0.125.
char* put_float_digits(char* out, bool negative, const char* digits, int count, int exponent);
std::string format_float(double value);

void append_int(std::string& out, int64_t value);
void append_uint(std::string& out, uint64_t value);

// Compact text: no white space between tokens, object keys in ascending byte order.
std::string write(const Json& value);
void append(std::string& out, const Json& value);

// Two-space indented text, ": " between key and value, empty containers on one line.
std::string write_indented(const Json& value);

}  // namespace vantrel::json
