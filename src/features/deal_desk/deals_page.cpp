/*
 * Turns what a user types or picks for a deal status into the stored forms, and finds the page and
 * status it applies to. Colours become tones and labels become values without a request; only the
 * page lookup goes through the app. A status is then searched for in the page already fetched, so
 * one fetch serves the whole command.
 */
#include "features/deal_desk/deals_page.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "features/definitions/definitions.hpp"

namespace vantrel::features::deal_desk {

namespace {

// Keys must be lower case, because the input is folded before the comparison. The size must match
// the rows: a spare slot would hold two empty texts, and a blank colour would match it and get an
// empty tone instead of "secondary".
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kColourTones{{
    {"#93c5fd", "brand"},       {"#3b82f6", "brand"},       {"#1d4ed8", "brand"},
    {"#6ee7b7", "success"},     {"#10b981", "success"},     {"#047857", "success"},
    {"#fca5a5", "destructive"}, {"#ef4444", "destructive"}, {"#b91c1c", "destructive"},
    {"#fdba74", "warning"},     {"#f97316", "warning"},     {"#c2410c", "warning"},
    {"#fde047", "warning"},     {"#eab308", "warning"},     {"#a16207", "warning"},
    {"#ffd7f7", "brandLight"},  {"#ffbcf2", "brandLight"},  {"#c56cb4", "brandLight"},
}};

bool is_status_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string tone_from_colour(std::string_view colour) {
  std::string folded(text::trim_white_space(colour));
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [known, tone] : kColourTones)
    if (known == folded) return std::string(tone);
  return "secondary";
}

Result<void> check_status_value(std::string_view value) {
  bool ok = !value.empty() && value.size() <= 64;
  for (char c : value) ok = ok && is_status_char(c);
  if (!ok) return fail("That is not a status value this page could have.");
  return {};
}

Result<records::BoardDefinition> fetch_facility_definition(shell::App& app) {
  // Without a collection for the record kind, the fixed key "deals" is tried.
  const std::string key = definitions::record_kind_collection("facility").value_or(std::string(kDealsKey));
  return definitions::page_for_key<records::BoardDefinition>(app, key, "This workspace has no deals page yet.");
}

std::string status_value_from_label(std::string_view label) {
  const std::string lowered = text::lower_case(text::trim_white_space(label));
  std::string value;
  bool separated = false;
  for (std::size_t pos = 0; pos < lowered.size();) {
    const auto step = text::decode_utf8(lowered, pos);
    // A step of length zero still advances one byte, or the loop would never end.
    const std::size_t length = step.length == 0 ? 1 : step.length;
    const char c = lowered[pos];
    const bool word_char = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (word_char) {
      // The separator is written only when another word character follows, so none leads or
      // trails: " In / Review!" becomes "in_review".
      if (separated && !value.empty()) value.push_back('_');
      value.push_back(c);
      separated = false;
    } else {
      separated = true;
    }
    pos += length;
  }
  // Only ASCII is kept, so 64 characters are 64 bytes.
  if (value.size() > 64) value.resize(64);
  // A label with no ASCII letter or digit gives an empty value, which check_status_value refuses.
  return value;
}

Result<records::DefinitionStatus> find_status_by_value(const records::BoardDefinition& page, std::string_view value) {
  for (const auto& status : page.statuses)
    if (status.value == value) return status;
  return fail("That status is not on this page.");
}

}  // namespace vantrel::features::deal_desk
