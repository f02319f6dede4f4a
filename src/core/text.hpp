#pragma once

// Small Unicode helpers over UTF-8 text. Lengths "in characters" are counts of Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::text {

// '0' to '9' only, whatever the locale.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The Unicode White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// One step of UTF-8 decoding at `pos`. A well-formed sequence gives its scalar value and length. An
// ill-formed one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short) gives
// valid == false and the length of its maximal ill-formed part (at least 1), which a lossy reader
// replaces with one U+FFFD.
struct Utf8Step {
  char32_t value;
  std::size_t length;
  bool valid;
};
Utf8Step decode_utf8(std::string_view s, std::size_t pos);

void append_utf8(std::string& out, char32_t c);
// The same written at `out`, which has room for four bytes; returns the end.
char* put_utf8(char* out, char32_t c);

// Byte offset of the first ill-formed sequence, or npos when the whole text is valid UTF-8.
std::size_t first_invalid_utf8(std::string_view s);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);
// A view into a temporary string would outlive it: name the string first, or take a copy.
std::string_view trim_white_space(std::string&& s) = delete;
inline std::string_view trim_white_space(const char* s) { return trim_white_space(std::string_view(s)); }
// The same as a string of its own, for texts that do not outlive the call.
std::string trimmed(std::string_view s);

// Equal when compared with ASCII letters folded to lower case; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, compared as iequals compares.
bool istarts_with(std::string_view text, std::string_view prefix);

// The text of bytes read as UTF-8, each maximal ill-formed sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode default full lower-casing with no language rules (the root locale): one character may become
// several ("\u0130" gives "i\u0307"), and capital sigma becomes final sigma where the word ends. Ill-formed
// UTF-8 comes back with U+FFFD in place of each ill-formed part. The project's one lower-casing.
std::string lower_case(std::string_view s);

// The form in which stage names and other labels are compared: White_Space trimmed at both ends, then
// lower-cased. Bytes are compared afterwards, with no further normalisation.
std::string stage_form(std::string_view s);

// A filter word as a route sends it: the text when it is made only of ASCII letters, digits and
// underscores; none when it is absent, empty or holds anything else.
std::optional<std::string> only_word_chars(const std::optional<std::string>& text);
// The text without leading and trailing White_Space, or none when nothing is left or none was given.
std::optional<std::string> trimmed_or_none(const std::string& s);
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s);

// An optional single "+" or "-", then one or more ASCII digits, within the signed 64-bit range;
// nothing else (no white space, no second sign). Ids typed or passed as text are read with it.
std::optional<int64_t> parse_signed_decimal(std::string_view s);


// How many characters the text holds: its scalar values, each ill-formed part counted as one.
std::size_t length_in_characters(std::string_view s);
// The first `count` characters of the text (all of it when it holds no more), counted the same way.
std::string_view first_characters(std::string_view s, std::size_t count);

}  // namespace vantrel::text
