// The client's decoding of compressed answers. Any bytes, in any coding, fed in any pieces with any
// room: no fault, never more output than the room given, and a stream that ends decodes to the same
// bytes however it was cut into pieces. Half the inputs are first compressed here and then cut or
// flipped, so the decoders are driven deep into real streams, not only stopped at their first bytes.
#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/content_coding.hpp"

namespace {

using vantrel::net::ContentCoding;
using vantrel::net::ContentDecoder;

constexpr std::size_t kMostOutput = std::size_t{4} << 20;

struct Outcome {
  std::string out;
  bool ended = false;
  bool failed = false;
};

Outcome decode(ContentCoding coding, std::string_view bytes, std::size_t piece, std::size_t room) {
  ContentDecoder decoder(coding);
  Outcome r;
  std::string buffer(room, '\0');
  while (!bytes.empty()) {
    std::string_view input = bytes.substr(0, piece);
    bytes.remove_prefix(input.size());
    for (;;) {
      std::size_t written = 0;
      const auto step = decoder.step(input, buffer.data(), room, written);
      if (written > room) __builtin_trap();
      r.out.append(buffer.data(), written);
      if (step == ContentDecoder::Step::failed) {
        if (decoder.error().empty()) __builtin_trap();
        r.failed = true;
        return r;
      }
      // A bomb: far enough, the caller's cap would have stopped it.
      if (r.out.size() > kMostOutput) return r;
      if (input.empty() && written < room) break;
    }
  }
  r.ended = decoder.ended();
  return r;
}

std::string compressed(ContentCoding coding, std::string_view bytes) {
  std::string out;
  switch (coding) {
    case ContentCoding::gzip:
    case ContentCoding::deflate: {
      z_stream z{};
      deflateInit2(&z, 6, Z_DEFLATED, coding == ContentCoding::gzip ? 16 + MAX_WBITS : MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY);
      out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(bytes.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    }
    case ContentCoding::br: {
      out.resize(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(2, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      return out;
    }
    case ContentCoding::zstd: {
      out.resize(ZSTD_compressBound(bytes.size()));
      const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1);
      out.resize(ZSTD_isError(size) ? 0 : size);
      return out;
    }
    case ContentCoding::identity:
      break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  constexpr ContentCoding kCodings[] = {ContentCoding::gzip, ContentCoding::deflate, ContentCoding::br,
                                        ContentCoding::zstd};
  const ContentCoding coding = kCodings[data[0] & 3];
  const bool made_here = data[0] & 4;
  const std::size_t piece = 1 + data[1] % 64 * (data[0] & 8 ? 97 : 1);
  const std::size_t room = 1 + data[2] % 32 * (data[0] & 16 ? 4099 : 1);
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string bytes(rest);
  if (made_here && !rest.empty()) {
    // The first byte of the rest says where to cut or flip the stream made from the others.
    const auto where = static_cast<unsigned char>(rest.front());
    bytes = compressed(coding, rest.substr(1));
    if (!bytes.empty() && where & 1) bytes.resize(bytes.size() * (where >> 1) / 128);
    if (!bytes.empty() && where & 2) bytes[where % bytes.size()] ^= static_cast<char>(where | 1);
  }
  const Outcome split = decode(coding, bytes, piece, room);
  const Outcome whole = decode(coding, bytes, bytes.size() + 1, std::size_t{1} << 16);
  // Two readings that both end give the same bytes, however they were cut into pieces. (A damaged
  // zstd frame whose stated size is wrong may end in one and be refused in the other: zstd checks that
  // size only when the whole frame fits the room at once.)
  if (split.ended && whole.ended && whole.out != split.out) __builtin_trap();
  // A stream made here and left whole ends, with the bytes it was made from, in any pieces.
  if (made_here && !rest.empty() && bytes == compressed(coding, rest.substr(1))) {
    if (!split.ended || !whole.ended || split.out != rest.substr(1)) __builtin_trap();
  }
  return 0;
}
