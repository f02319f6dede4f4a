/*
 * Turns numeric text or JSON values into numbers, giving none where no number can be read. Both
 * text readers trim first and share one float grammar, which the integer reader uses only after an
 * exact integer reading has failed. The JSON forms go through the reader templates of lenient.hpp,
 * so they follow the same rules.
 */
#include "records/lenient.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/decimal.hpp"
#include "core/json/value_reader.hpp"
#include "core/text.hpp"

namespace vantrel::records {

namespace {

using text::iequals;

// The whole text must match: an optional sign, then inf, infinity or nan in any letter case, or a
// decimal with an optional exponent. Both 1e and 5x give none.
std::optional<double> parse_float(std::string_view t) {
  bool negative = false;
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] with at least one digit, then an optional exponent.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // Reads "5." and ".5" and saturates to infinity or zero, as wanted here, in no locale.
  const auto v = text::parse_decimal(body);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

}  // namespace

int64_t saturating_i64(double v) {
  // Comes first, since NaN fails both comparisons below and casting it is undefined.
  if (std::isnan(v)) return 0;
  // The bound is 2^63, which a double holds exactly while the largest int64_t it cannot; casting a
  // value from here up is undefined.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::optional<int64_t> lenient_i64_from_text(std::string_view text) {
  const std::string_view t = text::trim_white_space(text);
  std::string_view digits = t;
  // from_chars accepts a minus but no plus.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits != "-" && (digits[0] != '+')) {
    int64_t v;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The last test rejects +-5, whose plus was stripped above; the float grammar refuses it too.
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size() && !(t.size() > 1 && t[0] == '+' && t[1] == '-'))
      return v;
  }
  // Here 12.7 becomes 12, 9223372036854775808 becomes the largest int64_t, and nan becomes 0.
  if (auto f = parse_float(t)) return saturating_i64(*f);
  return std::nullopt;
}

std::optional<double> lenient_f64_from_text(std::string_view text) { return parse_float(text::trim_white_space(text)); }

std::optional<int64_t> lenient_i64(const Json& value) {
  json::ValueReader reader(value);
  std::optional<int64_t> out;
  // The returned flag can be ignored because out is reset first and stays none on failure.
  read_lenient(reader, out);
  return out;
}

std::optional<double> lenient_f64(const Json& value) {
  json::ValueReader reader(value);
  std::optional<double> out;
  read_lenient(reader, out);
  return out;
}

}  // namespace vantrel::records
