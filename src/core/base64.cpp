#include "core/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrel {

namespace {

// Each character's six bits already shifted to their place in a group's 24, one table per place; a
// character outside the alphabet sets the top byte, which no valid group has.
constexpr uint32_t kInvalidBits = 0xFF000000u;

constexpr std::array<uint32_t, 256> shifted_sextets(int shift) {
  std::array<uint32_t, 256> table{};
  table.fill(kInvalidBits);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<uint32_t>(i) << shift;
  return table;
}

constexpr auto kAt18 = shifted_sextets(18);
constexpr auto kAt12 = shifted_sextets(12);
constexpr auto kAt6 = shifted_sextets(6);
constexpr auto kAt0 = shifted_sextets(0);

uint32_t group_of(const unsigned char* in) {
  return kAt18[in[0]] | kAt12[in[1]] | kAt6[in[2]] | kAt0[in[3]];
}

// Decodes `groups` whole groups of four characters into three bytes each. `out` may be `in` itself:
// a group is read before its bytes are written, and the bytes never reach characters not yet read.
// Validity is checked once at the end rather than per group; on failure `out` holds garbage.
bool decode_groups(const unsigned char* in, std::size_t groups, unsigned char* out) {
  uint32_t seen = 0;
  std::size_t q = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Two groups as one 8-byte store; its last two bytes are overwritten by the group after them,
    // so this runs only while one follows.
    for (; q + 2 < groups; q += 2) {
      const uint32_t a = group_of(in + 4 * q);
      const uint32_t b = group_of(in + 4 * q + 4);
      seen |= a | b;
      const uint64_t six =
          __builtin_bswap64((static_cast<uint64_t>(a) << 40) | (static_cast<uint64_t>(b) << 16));
      std::memcpy(out + 3 * q, &six, sizeof six);
    }
  }
  for (; q < groups; ++q) {
    const uint32_t a = group_of(in + 4 * q);
    seen |= a;
    out[3 * q] = static_cast<unsigned char>(a >> 16);
    out[3 * q + 1] = static_cast<unsigned char>(a >> 8);
    out[3 * q + 2] = static_cast<unsigned char>(a);
  }
  return (seen & kInvalidBits) == 0;
}

// The number of bytes `text` holds, or none when it is not canonical base64 by its length and padding.
std::optional<std::size_t> decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

// Decodes `text` into `out`, which has room for decoded_size(text) bytes and may be text.data()
// itself. False for anything but canonical base64.
bool decode_into(std::string_view text, char* out) {
  if (text.empty()) return true;
  const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  const std::size_t whole = text.size() / 4 - (padding ? 1 : 0);
  if (!decode_groups(in, whole, bytes)) return false;
  if (!padding) return true;
  // The last group: "xx==" carries one byte, "xxx=" two; the bits past them must be zero.
  in += 4 * whole;
  bytes += 3 * whole;
  const uint32_t a = kAt0[in[0]], b = kAt0[in[1]];
  const uint32_t c = padding == 1 ? kAt0[in[2]] : 0;
  if (((a | b | c) & kInvalidBits) != 0 || (padding == 2 && (b & 0x0F) != 0) ||
      (padding == 1 && (c & 0x03) != 0))
    return false;
  bytes[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
  if (padding == 1) bytes[1] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
  return true;
}

// Two characters for each 12 bits, so three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> pair_table() {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::array<char, 2>, 4096> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return table;
}

constexpr auto kPairs = pair_table();

void encode_into(std::string_view bytes, char* out) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3;
  for (std::size_t g = 0; g < whole; ++g, in += 3, out += 4) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  switch (bytes.size() % 3) {
    case 1:
      out[0] = alphabet[in[0] >> 2];
      out[1] = alphabet[(in[0] & 0x03) << 4];
      out[2] = out[3] = '=';
      break;
    case 2:
      out[0] = alphabet[in[0] >> 2];
      out[1] = alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
      out[2] = alphabet[(in[1] & 0x0F) << 2];
      out[3] = '=';
      break;
  }
}

}  // namespace

// Table-driven rather than libsodium's decoder: that one runs in constant time, which a file's bytes
// do not need, and is several times slower on the tens of megabytes an upload carries.
std::optional<std::string> decode_base64_strict(std::string_view text) {
  const auto size = decoded_size(text);
  if (!size) return std::nullopt;
  std::string bytes;
  bool decoded = true;
  // The size is passed on from here, not taken from the callback: libstdc++ 12 hands the callback the
  // string's capacity, which may be larger than what was asked for.
  bytes.resize_and_overwrite(*size, [&](char* out, std::size_t) {
    decoded = decode_into(text, out);
    return decoded ? *size : std::size_t{0};
  });
  if (!decoded) return std::nullopt;
  return bytes;
}

std::optional<std::string> decode_base64_strict_in_place(std::string&& text) {
  const auto size = decoded_size(text);
  if (!size || !decode_into(text, text.data())) {
    std::string().swap(text);
    return std::nullopt;
  }
  text.resize(*size);
  return std::move(text);
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  append_base64(text, bytes);
  return text;
}

// Table-driven rather than libsodium's encoder, which runs in constant time and is several times slower
// on a workbook's or a document's megabytes.
void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  const std::size_t size = base64_size(bytes.size());
  out.resize_and_overwrite(at + size, [&](char* buffer, std::size_t) {
    encode_into(bytes, buffer + at);
    return at + size;
  });
}

}  // namespace vantrel
