/*
 * Checks the whole text against the accepted grammar by hand, then lets std::from_chars compute
 * the value from the unsigned part. The scan also records where the point and the exponent stand,
 * which settles results that from_chars reports as out of range.
 */
#include "core/decimal.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace vantrel::text {

std::optional<double> parse_decimal(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  // The sign comes off first because from_chars takes no leading "+"; a second sign then fails for
  // want of a digit.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  const std::size_t point = i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    const std::size_t exponent_start = i;
    // The value stops growing at 9,999,999,999 at most, so a long run of digits cannot overflow,
    // yet all are consumed.
    for (; i < s.size() && is_digit(s[i]); ++i) {
      // Far beyond any double either way; the exact value no longer matters.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Where the first significant digit stands decides between too large and too small.
    const std::string_view mantissa = s.substr(0, mantissa_end);
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
    // Decimal places from the point to the first significant digit: "123e400" gives 3 + 400, an
    // infinity; "0.001e-400" gives -2 - 400, a zero.
    const int64_t magnitude =
        first < point ? static_cast<int64_t>(point - first) : -static_cast<int64_t>(first - point - 1);
    if (magnitude + exponent <= 0) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace vantrel::text
