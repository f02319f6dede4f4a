/*
 * Checks and conversions that hold no state between calls. The text and form checks refuse with a
 * sentence a user can read, so a caller can stop before it sends a request. The tally and share
 * conversions have no failure result and give 0 for input they cannot use.
 */
#include "features/accounting/values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/json/integers.hpp"
#include "core/text.hpp"

namespace vantrel::features::accounting {

namespace {

constexpr std::array<std::string_view, 6> kLedgerViews = {"mine", "my_team", "brokerage", "lender", "syndicator", "all"};

bool is_hex_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

Result<void> parse_accounting_view(const std::optional<std::string>& scope) {
  if (!scope) return {};
  const std::string_view trimmed = text::trim_white_space(*scope);
  if (trimmed.empty() || std::ranges::find(kLedgerViews, trimmed) != kLedgerViews.end()) return {};
  return fail("That is not a view the accounting ledger has.");
}

Result<std::string> parse_member_id(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.size() != 36 || !std::ranges::all_of(trimmed, is_hex_or_hyphen))
    return fail("That is not a member of this workspace.");
  return std::string(trimmed);
}

Result<Json> require_form_object(const Json& form, std::string_view word) {
  if (!form.is_object()) return fail("The " + std::string(word) + " needs a form to send.");
  return form;
}

Json import_result_from_json(const Json& answer) {
  const auto count = [&](std::string_view key) {
    const Json* v = member(answer, key);
    // A count that is missing or cannot be read as an integer tallies as 0.
    return v ? json::lenient_i64(*v).value_or(0) : 0;
  };
  return Json{{"failure_count", count("skipped")}, {"success_count", count("imported")}};
}

int64_t share_ppm(double share) {
  // For example, 0.125 becomes 125000, while 1.5 is held at 1000000 and -0.2 at 0.
  const double ppm = std::clamp(std::round(share * 1'000'000.0), 0.0, 1'000'000.0);
  // Converting NaN to an integer is undefined, so it becomes 0 here.
  return std::isnan(ppm) ? 0 : static_cast<int64_t>(ppm);
}

}  // namespace vantrel::features::accounting
