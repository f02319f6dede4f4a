#include "features/deal_desk/deals_page.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "features/definitions/requests.hpp"

namespace vantrel::features::deal_desk {

namespace {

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

Result<records::BoardDefinition> load_deals_page(shell::App& app) {
  return definitions::page_for_key<records::BoardDefinition>(app, kDealsKey, "This workspace has no deals page yet.");
}

Result<records::DefinitionStatus> find_page_status(const records::BoardDefinition& page, std::string_view value) {
  for (const auto& status : page.statuses)
    if (status.value == value) return status;
  return fail("That status is not on this page.");
}

}  // namespace vantrel::features::deal_desk
