#pragma once

// Word-at-a-time scanning of string contents for the reader and the writer: eight bytes are tested
// at once for the few that need attention, so long runs of ordinary text cost a load and a test.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A bit for each of the sixteen bytes at `s`, in memory order, that a JSON string escapes: the quote
// mark, the backslash and control characters. Without SSE2 only the lowest bit is exact; the bytes
// after it are looked at again anyway.
inline uint32_t escaped16(const char* s) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
#else
  uint64_t w[2];
  std::memcpy(w, s, 16);
  for (int half = 0; half < 2; ++half) {
    const uint64_t flags = any_escaped(w[half]);
    if (flags != 0) return uint32_t{1} << (half * 8 + __builtin_ctzll(flags) / 8);
  }
  return 0;
#endif
}

// A bit for each of the sixteen bytes at `s`, in memory order, that is a backslash. Without SSE2 only
// the lowest bit is exact, as above.
inline uint32_t backslash16(const char* s) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
#else
  uint64_t w[2];
  std::memcpy(w, s, 16);
  for (int half = 0; half < 2; ++half) {
    const uint64_t flags = any_zero(w[half] ^ (kOnes * '\\'));
    if (flags != 0) return uint32_t{1} << (half * 8 + __builtin_ctzll(flags) / 8);
  }
  return 0;
#endif
}

}  // namespace vantrel::json::scan
