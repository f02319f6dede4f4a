#include "core/base64.hpp"

#include <sodium.h>

namespace vantrel {

std::optional<std::string> decode_base64_strict(std::string_view text) {
  std::string bytes;
  if (text.empty()) return bytes;
  bool decoded = false;
  // No ignore set and no end pointer: libsodium then refuses white space, missing or extra padding and
  // non-zero trailing bits, and anything left unread after the padding.
  // The size is passed on from here, not taken from the callback: libstdc++ 12 hands the callback the
  // string's capacity, which may be larger than what was asked for.
  const std::size_t room = (text.size() + 3) / 4 * 3;
  bytes.resize_and_overwrite(room, [&](char* out, std::size_t) {
    std::size_t length = 0;
    decoded = sodium_base642bin(reinterpret_cast<unsigned char*>(out), room, text.data(), text.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
    return decoded ? length : 0;
  });
  if (!decoded) return std::nullopt;
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  const std::size_t with_nul = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize_and_overwrite(with_nul, [&](char* out, std::size_t) {
    sodium_bin2base64(out, with_nul, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return with_nul - 1;  // without the terminating NUL libsodium writes
  });
  return text;
}

}  // namespace vantrel
