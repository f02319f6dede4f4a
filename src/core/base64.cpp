#include "core/base64.hpp"

#include <sodium.h>

#include <array>
#include <string_view>

namespace vantrel {

namespace {

constexpr unsigned char kInvalid = 0xFF;

constexpr std::array<unsigned char, 256> sextet_table() {
  std::array<unsigned char, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return table;
}

constexpr std::array<unsigned char, 256> kSextet = sextet_table();

}  // namespace

// Table-driven rather than libsodium's decoder: that one runs in constant time, which a file's bytes
// do not need, and is several times slower on the tens of megabytes an upload carries.
std::optional<std::string> decode_base64_strict(std::string_view text) {
  std::string bytes;
  if (text.empty()) return bytes;
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t room = text.size() / 4 * 3 - padding;
  bool decoded = true;
  // The size is passed on from here, not taken from the callback: libstdc++ 12 hands the callback the
  // string's capacity, which may be larger than what was asked for.
  bytes.resize_and_overwrite(room, [&](char* out, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t whole = text.size() / 4 - (padding ? 1 : 0);
    std::size_t o = 0;
    for (std::size_t q = 0; q < whole; ++q, in += 4) {
      const unsigned a = kSextet[in[0]], b = kSextet[in[1]], c = kSextet[in[2]], d = kSextet[in[3]];
      if (((a | b | c | d) & 0xC0) != 0) {  // an invalid character reads as 0xFF
        decoded = false;
        return std::size_t{0};
      }
      const unsigned triple = (a << 18) | (b << 12) | (c << 6) | d;
      out[o++] = static_cast<char>(triple >> 16);
      out[o++] = static_cast<char>((triple >> 8) & 0xFF);
      out[o++] = static_cast<char>(triple & 0xFF);
    }
    if (padding) {
      // The last group: "xx==" carries one byte, "xxx=" two; the bits past them must be zero.
      const unsigned a = kSextet[in[0]], b = kSextet[in[1]];
      const unsigned c = padding == 1 ? kSextet[in[2]] : 0;
      if (((a | b | c) & 0xC0) != 0 || (padding == 2 && (b & 0x0F) != 0) || (padding == 1 && (c & 0x03) != 0)) {
        decoded = false;
        return std::size_t{0};
      }
      out[o++] = static_cast<char>((a << 2) | (b >> 4));
      if (padding == 1) out[o++] = static_cast<char>(((b & 0x0F) << 4) | (c >> 2));
    }
    return o;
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
