/*
 * Normalises typed phone numbers and reshapes call log entries for the interface. The two number
 * functions differ in strictness: dialable_number skips what it does not need, while
 * zoom_dial_link refuses characters it does not expect. call_entry_from_log places the contact by
 * direction and turns blank texts into absent ones.
 */
#include "features/conversations/calls.hpp"

#include "core/text.hpp"

namespace vantrel::features::conversations {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A kept text is kept as it came; a blank one counts as absent.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || text::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

// Typed "(555) 010-0199 ext 5", the scan stops at the "e" with 10 digits and gives "+15550100199".
// Without that stop the extension's 5 would become an eleventh digit.
std::optional<std::string> dialable_number(std::string_view typed) {
  std::string_view text = text::trim_white_space(typed);
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  std::string digits;
  for (char c : text) {
    if (is_ascii_letter(c)) break;
    if (text::is_ascii_digit(c)) digits += c;
  }
  if (digits.size() < 7) return std::nullopt;
  if (plus) return "+" + digits;
  // Eleven digits not starting with 1 stay bare, since no country code can be assumed.
  if (digits.size() == 11) return digits.front() == '1' ? "+" + digits : digits;
  if (digits.size() == 10) return "+1" + digits;
  return digits;
}

Result<std::string> zoom_dial_link(std::string_view typed) {
  const std::string_view text = text::trim_white_space(typed);
  std::string kept;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text::is_ascii_digit(c)) {
      kept += c;
      ++digits;
    } else if (c == '+' && i == 0) {
      // A plus counts at the very start only; a later one falls through to the refusal.
      kept += c;
    } else if (std::string_view(" \t\n\f\r()-.").find(c) == std::string_view::npos) {
      return fail("Enter a phone number without an extension or URL to call with Zoom.");
    }
  }
  // The count leaves out the plus, so "+" and 15 digits still pass.
  if (digits < 7 || digits > 15) return fail("That is not a phone number this app can dial with Zoom.");
  return "zoomphonecall://" + kept;
}

records::CallEntry call_entry_from_log(const records::AppCallLogEntry& entry) {
  records::CallEntry call;
  call.id = entry.id ? std::to_string(*entry.id) : std::string();
  call.direction = unless_blank(entry.direction).value_or("");
  const auto sender = unless_blank(entry.sender_name);
  const auto contact = unless_blank(entry.contact_name);
  const auto number = unless_blank(entry.contact_identifier);
  if (entry.direction == "inbound") {
    call.callerName = contact;
    call.callerNumber = number;
    call.calleeName = sender;
  } else {
    call.callerName = sender;
    call.calleeName = contact;
    call.calleeNumber = number;
  }
  // The call's own start wins; the entry's time is the fallback when that is absent or blank.
  call.startedAt = entry.call ? unless_blank(entry.call->started_at) : std::nullopt;
  if (!call.startedAt) call.startedAt = unless_blank(entry.occurred_at);
  if (entry.call) {
    const auto& detail = *entry.call;
    // A zero or negative duration is left unset, so it does not show as a length.
    if (detail.duration_seconds && *detail.duration_seconds > 0) call.durationSeconds = detail.duration_seconds;
    call.result = unless_blank(detail.result);
    call.provider = unless_blank(detail.provider);
    call.aiSummary = unless_blank(detail.ai_summary);
    call.transcript = unless_blank(detail.transcript);
    call.recordingUrl = unless_blank(detail.recording_url);
  }
  return call;
}

}  // namespace vantrel::features::conversations
