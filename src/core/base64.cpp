#include "core/base64.hpp"

#include <sodium.h>

namespace vantrel {

std::optional<std::string> decode_base64_strict(std::string_view text) {
  std::string bytes;
  if (text.empty()) return bytes;
  bool decoded = false;
  // No ignore set and no end pointer: libsodium then refuses white space, missing or extra padding and
  // non-zero trailing bits, and anything left unread after the padding.
  bytes.resize_and_overwrite((text.size() + 3) / 4 * 3, [&](char* out, std::size_t capacity) {
    std::size_t length = 0;
    decoded = sodium_base642bin(reinterpret_cast<unsigned char*>(out), capacity, text.data(), text.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
    return decoded ? length : 0;
  });
  if (!decoded) return std::nullopt;
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  const std::size_t with_nul = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize_and_overwrite(with_nul, [&](char* out, std::size_t capacity) {
    sodium_bin2base64(out, capacity, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return capacity - 1;  // without the terminating NUL libsodium writes
  });
  return text;
}

}  // namespace vantrel
