/*
 * Reads a version by cutting it from the back: build metadata after "+" is checked and dropped,
 * the pre-release after "-" is split into identifiers, and the three numbers remain.
 * compare_versions() orders the results by the numbers first, then by the pre-release identifiers
 * one by one. It relies on the reader's refusal of leading zeros, which lets numeric identifiers
 * be compared as text.
 */
#include "core/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vantrel {

namespace {

bool numeric_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// None also for a number past uint64, which from_chars reports as out of range; "0" passes and
// "01" does not.
std::optional<uint64_t> numeric(std::string_view text) {
  if (!numeric_identifier(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of letters, digits and "-"; none empty.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numbers_without_leading_zero) {
  std::vector<std::string> out;
  while (true) {
    const auto end = text.find('.');
    const std::string_view part = text.substr(0, end);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        }))
      return std::nullopt;
    // Pre-release numbers are held to this, build ones are not: "-01" is refused, while "+01" and
    // "-01a" pass.
    if (numbers_without_leading_zero && numeric_identifier(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    out.emplace_back(part);
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<SemanticVersionText> read_semantic_version(std::string_view text) {
  // The "+" is looked for first, because build metadata may itself contain "-", as in "1.0.0+a-b".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemanticVersionText version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = numeric(text.substr(0, first));
  const auto minor = numeric(text.substr(first + 1, second - first - 1));
  const auto patch = numeric(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersionText& a, const SemanticVersionText& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release comes after every pre-release of the same numbers.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool x_number = numeric_identifier(x);
    const bool y_number = numeric_identifier(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (x_number && y_number) {
      // Without leading zeros the longer number is the larger, and equal lengths sort as text: "9"
      // comes before "10". Nothing is converted, so identifiers beyond uint64 compare too.
      c = x.size() != y.size() ? x.size() <=> y.size() : x.compare(y) <=> 0;
    } else if (x_number != y_number) {
      // A numeric identifier comes before any other: "1" before "alpha".
      c = x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = x.compare(y) <=> 0;
    }
    if (c != 0) return c;
  }
  // The shared identifiers are all equal here, so the shorter list comes first: "alpha" before
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vantrel
