// The path-segment encoder and the route builder: whatever bytes a value holds, it stays inside its
// one segment. No "/" of a value reaches the path, no segment comes out as "." or "..", the encoding
// reads back to the value, and a query value never changes the query's pairs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"

namespace {

std::vector<std::string_view> split(std::string_view text, char mark) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(mark);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Two values: the bytes before the first NUL and the rest.
  const auto cut = bytes.find('\0');
  const std::string_view first = bytes.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);

  for (const std::string_view value : {first, second}) {
    const std::string segment = vantrel::encode_path_segment(value);
    if (segment.find('/') != std::string::npos || segment.find('?') != std::string::npos ||
        segment.find('#') != std::string::npos || segment == "." || segment == "..")
      __builtin_trap();
    if (vantrel::percent_decode(segment) != value) __builtin_trap();
    // A query value keeps only letters, digits and "-._~"; anything else is an upper-case escape.
    const std::string query = vantrel::encode_query_value(value);
    for (std::size_t i = 0; i < query.size(); ++i) {
      const char c = query[i];
      const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         c == '-' || c == '.' || c == '_' || c == '~';
      if (plain) continue;
      const auto upper_hex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
      if (c != '%' || i + 2 >= query.size() || !upper_hex(query[i + 1]) || !upper_hex(query[i + 2]))
        __builtin_trap();
      i += 2;
    }
    if (vantrel::percent_decode(query) != value) __builtin_trap();
  }

  auto route = vantrel::route("v1/boards/{}/rows/{}", vantrel::route_id("board", first),
                              vantrel::route_key("row", second))
                   .query("q", first)
                   .query("limit", 5);
  auto text = route.text();
  const bool blank = vantrel::text::trim_white_space(first).empty() ||
                     vantrel::text::trim_white_space(second).empty();
  if (!text) {
    if (!blank) __builtin_trap();  // only a blank value is refused
    return 0;
  }
  if (blank) __builtin_trap();
  const std::string_view full = *text;
  const auto mark = full.find('?');
  const auto segments = split(full.substr(0, mark), '/');
  if (segments.size() != 5 || segments[0] != "v1" || segments[1] != "boards" || segments[3] != "rows")
    __builtin_trap();
  for (const auto segment : segments)
    if (segment == "." || segment == ".." || segment.empty()) __builtin_trap();
  if (vantrel::percent_decode(segments[2]) != first || vantrel::percent_decode(segments[4]) != second)
    __builtin_trap();
  if (mark == std::string_view::npos) __builtin_trap();
  const auto pairs = split(full.substr(mark + 1), '&');
  if (pairs.size() != 2 || !pairs[0].starts_with("q=") || pairs[1] != "limit=5") __builtin_trap();
  if (vantrel::percent_decode(pairs[0].substr(2)) != first) __builtin_trap();
  return 0;
}
