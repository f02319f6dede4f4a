// The hand-back's query decoding: any target a browser (or anything else on this machine) sends
// decodes without fault into pairs of valid UTF-8, in order, and the outcome read from them is one
// of the known kinds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/hand_back.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const auto pairs = vantrel::api::decode_query(query);
  std::size_t pieces = 0;
  for (std::string_view rest = query; !rest.empty();) {
    const auto amp = rest.find('&');
    if (amp != 0) ++pieces;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (pairs.size() != pieces) __builtin_trap();
  for (const auto& [key, value] : pairs) {
    if (vantrel::text::first_invalid_utf8(key) != std::string::npos) __builtin_trap();
    if (vantrel::text::first_invalid_utf8(value) != std::string::npos) __builtin_trap();
  }
  const auto outcome = vantrel::api::outcome_from_query(pairs);
  using Kind = vantrel::api::HandBackOutcome::Kind;
  switch (outcome.kind) {
    case Kind::code:
    case Kind::connected:
    case Kind::delegated:
    case Kind::resume:
    case Kind::failure:
      break;
    default:
      __builtin_trap();
  }
  (void)vantrel::api::escape_script_string(query);
  const std::string html = vantrel::api::escape_html(query);
  if (html.find('<') != std::string::npos || html.find('>') != std::string::npos ||
      html.find('"') != std::string::npos)
    __builtin_trap();
  return 0;
}
