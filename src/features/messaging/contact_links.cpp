#include "features/messaging/contact_links.hpp"

#include "core/text.hpp"
#include "features/conversations/conversations.hpp"

namespace vantrel::features::messaging {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits and a leading "+" kept, everything from the first letter on dropped (an extension such as
// "ext 99"), every other character skipped. No upper bound on the digits: the dialler decides.
Result<std::string> phone_link(std::string_view value) {
  const std::string_view text = text::trim_white_space(value);
  std::string kept;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_letter(c)) break;
    if (text::is_ascii_digit(c)) {
      kept += c;
      ++digits;
    } else if (c == '+' && i == 0) {
      kept += c;
    }
  }
  if (digits < 7) return fail("That is not a phone number this app can dial.");
  return "tel:" + kept;
}

bool holds_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = text::decode_utf8(text, pos);
    if (step.valid && text::is_white_space(step.value)) return true;
    pos += step.length;
  }
  return false;
}

// One "@" inside the text, no white space, and nothing that would make the link carry a subject, a
// path or a second address. Nothing is encoded: the mail program gets the address as typed.
Result<std::string> email_link(std::string_view value) {
  const std::string_view text = text::trim_white_space(value);
  const auto at = text.find('@');
  const bool one_at = at != std::string_view::npos && at != 0 && at + 1 != text.size() &&
                      text.find('@', at + 1) == std::string_view::npos;
  if (!one_at || holds_white_space(text) || text.find_first_of(":/?%,;") != std::string_view::npos)
    return fail("That is not an email address this app can write to.");
  return "mailto:" + std::string(text);
}

}  // namespace

Result<std::string> contact_link(std::string_view kind, std::string_view value) {
  if (kind == "phone") return phone_link(value);
  if (kind == "email") return email_link(value);
  if (kind == "zoom_phone") return conversations::zoom_dial_link(value);
  return fail("That contact kind does not exist.");
}

}  // namespace vantrel::features::messaging
