#include "core/unicode.hpp"

namespace vantrel::unicode {

size_t space_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string_view trim_space(std::string_view s) {
  size_t start = 0, end = s.size();
  while (start < end) {
    const size_t n = space_length(s, start);
    if (n == 0) break;
    start += n;
  }
  while (end > start) {
    size_t n = 0;
    for (size_t len = 1; len <= 3 && len <= end - start; ++len) {
      if (space_length(s, end - len) == len) {
        n = len;
        break;
      }
    }
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) { return trim_space(s).empty(); }

}  // namespace vantrel::unicode
