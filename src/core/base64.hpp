#pragma once

// Standard base64 (the "+/" alphabet with "=" padding).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The bytes of a base64 text read strictly: canonical "=" padding required, the unused bits of the last
// character zero, and nothing but alphabet characters (no white space, no line breaks). None for any
// other text. The bytes land in one buffer sized once at ((n + 3) / 4) * 3 for n characters.
std::optional<std::string> decode_base64_strict(std::string_view text);
// The same, decoding into the text's own buffer: the bytes never need memory of their own. The text
// is used up either way.
std::optional<std::string> decode_base64_strict_in_place(std::string&& text);

// The bytes as one line of base64 with "=" padding.
std::string encode_base64(std::string_view bytes);
// The same appended to `out`, grown once by exactly base64_size(bytes.size()).
void append_base64(std::string& out, std::string_view bytes);
constexpr std::size_t base64_size(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

}  // namespace vantrel
