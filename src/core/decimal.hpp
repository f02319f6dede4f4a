#pragma once

#include <optional>
#include <string_view>

namespace vantrel::text {

// A decimal number written as a whole text: an optional "+" or "-", digits with an optional fraction
// (at least one digit in all; "5." and ".5" read), then an optional exponent ("e" or "E", an optional
// sign, digits). Nothing else: no white space, no hexadecimal, no "inf" or "nan", and no locale, so a
// comma is never a decimal point. A number too large for a double is an infinity of its sign; one too
// small is a zero.
std::optional<double> parse_decimal(std::string_view s);

}  // namespace vantrel::text
