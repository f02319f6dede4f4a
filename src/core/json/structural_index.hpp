#pragma once

// A JSON text read as the positions of its tokens, checked whole, and nothing more: one 32-bit
// position per bracket, brace, colon, comma, string and other scalar, where a tree of values or a
// tape of them would cost more than the text itself. The text stays where it is; strings and
// numbers are read from it when they are written.
//
// The positions come from simdjson's first pass. The check over them is ours and answers only
// "sure" or "unsure": a text it is unsure of (anything refused, an escape it does not take on trust,
// nesting past the limit) is left to the strict reader, which words the refusal. A number whose value
// it is unsure of is read by the strict reader on its own, and the text is unsure only when that fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"

namespace simdjson::internal {
class dom_parser_implementation;
}

namespace vantrel::json {

// Where a container that spans many tokens closes, so that stepping over it costs one look-up.
struct FarEnd {
  uint32_t open;
  uint32_t close;
};

// Reading positions over one checked text. Token `i` starts at byte offset(i); a value's tokens are
// its first token and, for an array or object, everything up to its closing token.
class Tokens {
 public:
  Tokens(std::string_view text, const uint32_t* at, uint32_t count, const std::vector<FarEnd>& far)
      : text_(text), at_(at), count_(count), far_(far) {}

  uint32_t count() const { return count_; }
  // The first byte of token `i`; 0 past the last.
  char byte(uint32_t i) const { return i < count_ ? text_[at_[i]] : '\0'; }
  std::size_t offset(uint32_t i) const { return at_[i]; }
  // Where the token after `i` starts, or the end of the text.
  std::size_t next_offset(uint32_t i) const { return i + 1 < count_ ? at_[i + 1] : text_.size(); }
  const char* text() const { return text_.data(); }
  // The token that starts at byte `offset`, which must be where one starts.
  uint32_t token_at(std::size_t offset) const {
    return static_cast<uint32_t>(std::lower_bound(at_, at_ + count_, offset) - at_);
  }

  // The token that closes the array or object opened at `i`: the whole value, or the value of a
  // member (an array's elements are walked in order, and their ends are not kept).
  uint32_t close_of(uint32_t i) const;
  // The last token of the value that starts at `i`.
  uint32_t last_of(uint32_t i) const {
    const char c = byte(i);
    return c == '[' || c == '{' ? close_of(i) : i;
  }
  // The bytes between the quote marks of the string at `i`, escapes as written.
  std::string_view raw_string(uint32_t i) const;
  // The string at `i` with its escapes read: its bytes in the text when it has none, else in
  // `scratch`, which then has sixteen readable bytes after the string's end.
  std::string_view string_at(uint32_t i, std::string& scratch) const;
  // The whole text of the value that starts at `i`.
  std::string_view value_text(uint32_t i) const;

  // Calls `member(key, value)` with the tokens of each member of the object opened at `open`, in the
  // order they stand; returns the object's closing token.
  template <class Member>
  uint32_t for_each_member(uint32_t open, Member&& member) const {
    uint32_t x = open + 1;
    if (byte(x) == '}') return x;
    for (;;) {
      member(x, x + 2);
      x = last_of(x + 2) + 1;
      if (byte(x) != ',') return x;
      ++x;
    }
  }

 private:
  std::string_view text_;
  const uint32_t* at_;
  uint32_t count_;
  const std::vector<FarEnd>& far_;
};

// What the escape at `at` (a backslash) in a string's bytes stands for, and how many bytes it takes;
// a surrogate pair gives the one character it stands for. The length is 0 when the reader would not
// take it as it stands: an unknown escape, a cut \u, a lone surrogate.
struct Escape {
  char32_t c = 0;
  std::size_t length = 0;
};
// The four hex digits at `at` as one number. These two are inline: the check and the writer both
// read every escape.
inline bool read_hex4(std::string_view text, std::size_t at, uint32_t& value) {
  if (at + 4 > text.size()) return false;
  const int a = hex_digit_value(text[at]), b = hex_digit_value(text[at + 1]),
            c = hex_digit_value(text[at + 2]), d = hex_digit_value(text[at + 3]);
  if ((a | b | c | d) < 0) return false;
  value = static_cast<uint32_t>(a << 12 | b << 8 | c << 4 | d);
  return true;
}

inline Escape read_escape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return {};
  switch (const char e = text[at + 1]) {
    case '"':
    case '\\':
    case '/':
      return {static_cast<unsigned char>(e), 2};
    case 'b':
      return {'\b', 2};
    case 'f':
      return {'\f', 2};
    case 'n':
      return {'\n', 2};
    case 'r':
      return {'\r', 2};
    case 't':
      return {'\t', 2};
    case 'u':
      break;
    default:
      return {};
  }
  uint32_t unit;
  if (!read_hex4(text, at + 2, unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return {};
  if (unit < 0xD800 || unit > 0xDBFF) return {unit, 6};
  uint32_t low;
  if (at + 7 >= text.size() || text[at + 6] != '\\' || text[at + 7] != 'u' || !read_hex4(text, at + 8, low) ||
      low < 0xDC00 || low > 0xDFFF)
    return {};
  return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 12};
}

class StructuralIndex {
 public:
  StructuralIndex();
  ~StructuralIndex();
  StructuralIndex(StructuralIndex&&) noexcept;
  StructuralIndex& operator=(StructuralIndex&&) noexcept;

  // Indexes and checks `text`, whose storage must hold 64 readable bytes after its end. False when
  // unsure (see above). Throws std::bad_alloc when the positions cannot be had.
  bool build(std::string_view text);

  // The positions over the text that was built (the same bytes, wherever they are now held).
  Tokens tokens(std::string_view text) const;
  // Whether any string holds a backslash: when none does, every string is written as it stands.
  bool has_escapes() const { return escapes_; }

 private:
  std::unique_ptr<simdjson::internal::dom_parser_implementation> positions_;
  uint32_t count_ = 0;
  std::vector<FarEnd> far_;
  bool escapes_ = false;
};

}  // namespace vantrel::json
