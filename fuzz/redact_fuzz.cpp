// Log masking: a known secret set among any other bytes never comes through, and the masked text is
// always valid UTF-8. The input is split at its first NUL into the text before and after the secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "shell/log.hpp"

namespace {

std::size_t occurrences(std::string_view text, std::string_view of) {
  std::size_t n = 0;
  for (auto at = text.find(of); at != std::string_view::npos; at = text.find(of, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto cut = bytes.find('\0');
  const std::string_view before = bytes.substr(0, cut);
  const std::string_view after = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
  // One of each kind the masking knows, chosen by the input's length.
  static constexpr std::string_view kSecrets[] = {
      "Bearer Zq7Xk2Lm9Pw4Rt6Yv8Bn3Hj5",
      "Zq7Xk2Lm9Pw4Rt6Yv8Bn3Hj5Gf1Dc0SaEe",
      "twk_Zq7Xk2Lm9Pw4",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
      "ann.lee@example.com",
      "+1 (415) 555-0123",
  };
  const std::string_view secret = kSecrets[size % std::size(kSecrets)];
  // The part that must go: the token after "Bearer ", else the whole secret.
  const std::string_view hidden = secret.starts_with("Bearer ") ? secret.substr(7) : secret;
  // Set apart by " ; ", which joins it to no word, address or phone number's run around it.
  const std::string text = std::string(before) + " ; " + std::string(secret) + " ; " + std::string(after);
  const std::string masked = vantrel::log::redact(text);
  if (vantrel::text::first_invalid_utf8(masked) != std::string::npos) __builtin_trap();
  // Masking never adds text: a copy that comes through must have been in the fuzzer's own bytes.
  if (occurrences(masked, hidden) > occurrences(before, hidden) + occurrences(after, hidden)) __builtin_trap();
  return 0;
}
