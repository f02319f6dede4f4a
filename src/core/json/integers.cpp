/*
 * Narrows a decoded JSON number, or a text spelling one, to int64_t, giving nullopt rather than a
 * wrapped or rounded value; the lenient rule hands whatever is not a string to the exact one.
 */
#include "core/json/integers.hpp"

#include <charconv>
#include <limits>
#include <string_view>

#include "core/text.hpp"

namespace vantrel::json {

std::optional<int64_t> exact_i64(const Json& value) {
  // Unsigned is tested first because is_number_integer holds for it too: 9223372036854775808 stops
  // at the range test instead of wrapping to a negative.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<int64_t> lenient_i64(const Json& value) {
  if (!value.is_string()) return exact_i64(value);
  std::string_view digits = text::trim_white_space(value.get_ref<const std::string&>());
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // One sign at most: from_chars takes a leading "-" itself but not "+".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || !is_digit(digits[0])) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  if (digits[0] == '-' ? digits.size() == 1 || !is_digit(digits[1]) : !is_digit(digits[0])) return std::nullopt;
  int64_t out = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Demanding that end reach the last byte refuses "12a", of which from_chars alone would take the
  // 12.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

}  // namespace vantrel::json
