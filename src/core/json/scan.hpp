#pragma once

// Word-at-a-time scanning of string contents for the reader and the writer: eight bytes are tested
// at once for the few that need attention, so long runs of ordinary text cost a load and a test.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrel::json::scan {

// The four bytes JSON takes as white space between tokens.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when a byte of `w` is zero.
constexpr uint64_t any_zero(uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}
// Non-zero when a byte of `w` is a quote mark, a backslash or a control character (below 0x20).
constexpr uint64_t any_escaped(uint64_t w) {
  return any_zero(w ^ (kOnes * '"')) | any_zero(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
}

// How many bytes from `pos` on hold none of the bytes `any_escaped` looks for; with `ascii_only`,
// nor a byte from 0x80 up. The count stops at the first such byte, except within the text's last
// seven bytes, which the caller looks at one at a time.
template <bool ascii_only>
size_t plain_run(std::string_view text, size_t pos) {
  const size_t start = pos;
  while (pos + 8 <= text.size()) {
    uint64_t w;
    std::memcpy(&w, text.data() + pos, 8);
    uint64_t special = any_escaped(w);
    if constexpr (ascii_only) special |= w & kHighs;
    if (special) {
      // The tests may also flag bytes after a flagged one (a borrow runs upwards), never before it:
      // the lowest flag, in the first byte of memory on a little-endian machine, is the exact one.
      static_assert(std::endian::native == std::endian::little);
      return pos - start + static_cast<size_t>(__builtin_ctzll(special)) / 8;
    }
    pos += 8;
  }
  return pos - start;
}

}  // namespace vantrel::json::scan
