/*
 * Turns an amount into text whatever its JSON type, then reads that text digit by digit into units
 * and cents, so the arithmetic is done in integers. The saturating functions stand apart: parsing
 * refuses an amount that is too large, while they clamp a result.
 */
#include "core/money.hpp"

#include <limits>
#include <string>

#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<int64_t> parse_amount_minor(const Json* amount, std::string_view label) {
  const std::string name(label);
  const auto needs = [&] { return fail(name + " needs an amount."); };
  const auto not_amount = [&] { return fail(name + " is not an amount this ledger can record."); };
  const auto too_large = [&] { return fail(name + " is larger than this ledger records."); };

  std::string text;
  if (amount == nullptr) return needs();
  if (amount->is_string()) {
    text = std::string(text::trim_white_space(amount->get_ref<const std::string&>()));
  } else if (amount->is_number_integer()) {
    text = amount->is_number_unsigned() ? std::to_string(amount->get<uint64_t>())
                                        : std::to_string(amount->get<int64_t>());
  } else if (amount->is_number_float()) {
    text = json::format_float(amount->get<double>());
  } else {
    return needs();
  }
  if (text.empty()) return needs();

  std::string_view rest = text;
  const bool negative = rest.front() == '-';
  if (negative || rest.front() == '+') rest.remove_prefix(1);

  const auto point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (point == std::string_view::npos) {
    if (whole.empty()) return needs();
  } else {
    // Length is judged before digits, so "1.abc" is called too precise rather than malformed.
    if (fraction.size() > 2) return fail(name + " is more precise than a cent.");
    if (whole.empty() && fraction.empty()) return needs();
  }

  int64_t units = 0;
  if (!whole.empty()) {
    if (!all_digits(whole)) return not_amount();
    for (char c : whole) {
      // A whole part past int64 is no amount at all; within it, only the cents may overflow.
      if (units > (INT64_MAX - (c - '0')) / 10) return not_amount();
      units = units * 10 + (c - '0');
    }
  }
  std::string cents_text(fraction);
  // This only pads, as longer fractions were refused above: "5" becomes "50", so "12.5" is 12
  // units and 50 cents.
  cents_text.resize(2, '0');
  if (!all_digits(cents_text)) return not_amount();
  const int64_t cents_part = (cents_text[0] - '0') * 10 + (cents_text[1] - '0');

  // The largest amount that fits is 92233720368547758.07; one cent more overflows the addition.
  int64_t cents = 0;
  if (__builtin_mul_overflow(units, int64_t{100}, &cents) || __builtin_add_overflow(cents, cents_part, &cents)) {
    return too_large();
  }
  // `cents` is never negative here, so negating it cannot overflow, and INT64_MIN is never
  // returned.
  return negative ? -cents : cents;
}

// A sum overflows only when both operands have the same sign, so the sign of `b` tells which bound
// was passed.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

// Subtracting a negative `b` raises the result, so the bounds are swapped against
// saturating_add().
int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace vantrel
