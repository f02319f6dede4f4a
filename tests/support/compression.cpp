#include "support/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <vector>

namespace vantrel::testing {
namespace {

// zlib's window bits for each of its wrappers.
int window_bits(std::string_view coding) {
  if (coding == "gzip") return 16 + MAX_WBITS;
  if (coding == "deflate") return MAX_WBITS;
  if (coding == "raw-deflate") return -MAX_WBITS;
  throw std::invalid_argument("not a zlib coding");
}

// `bytes` through zlib, ended with `flush` (Z_FINISH, or Z_FULL_FLUSH for a piece that more may follow).
std::string zlib_compress(int bits, std::string_view bytes, int flush) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib could not start");
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, flush);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (done != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("zlib could not compress");
  return out;
}

}  // namespace

std::string compress(std::string_view coding, std::string_view bytes) {
  if (coding == "br") {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
      throw std::runtime_error("brotli could not compress");
    out.resize(size);
    return out;
  }
  if (coding == "zstd") {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error("zstd could not compress");
    out.resize(size);
    return out;
  }
  return zlib_compress(window_bits(coding), bytes, Z_FINISH);
}

std::string gzip(std::string_view bytes) {
  return compress("gzip", bytes);
}

std::string compressed_zeros(std::string_view coding, std::uint64_t size) {
  constexpr std::size_t kPiece = std::size_t{8} << 20;
  const std::string zeros(kPiece, '\0');
  const std::uint64_t pieces = (size + kPiece - 1) / kPiece;
  std::string out;
  if (coding == "zstd") {
    // Frames follow one another in one stream.
    const std::string frame = compress("zstd", zeros);
    for (std::uint64_t i = 0; i < pieces; ++i) out += frame;
    return out;
  }
  if (coding == "br") {
    BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, 1);
    BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, 24);
    std::vector<uint8_t> buffer(1 << 16);
    for (std::uint64_t i = 0; i <= pieces; ++i) {
      const bool last = i == pieces;
      std::size_t in = last ? 0 : zeros.size();
      const auto* next_in = reinterpret_cast<const uint8_t*>(zeros.data());
      do {
        std::size_t room = buffer.size();
        uint8_t* next_out = buffer.data();
        if (!BrotliEncoderCompressStream(s, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS, &in,
                                         &next_in, &room, &next_out, nullptr))
          throw std::runtime_error("brotli could not compress");
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - room);
      } while (in > 0 || BrotliEncoderHasMoreOutput(s) || (last && !BrotliEncoderIsFinished(s)));
    }
    BrotliEncoderDestroyInstance(s);
    return out;
  }
  // After a full flush a deflate stream starts afresh on a byte boundary, so one flushed piece of
  // zeros, repeated, goes on decoding: behind the wrapper's head, with no end and no trailer.
  const std::string piece = zlib_compress(-MAX_WBITS, zeros, Z_FULL_FLUSH);
  const std::string head = zlib_compress(window_bits(coding), "", Z_FULL_FLUSH);
  // The head alone: what a wrapper writes before its first block (the flush of nothing adds an empty
  // stored block, which decodes to nothing and may stay).
  out = head;
  for (std::uint64_t i = 0; i < pieces; ++i) out += piece;
  return out;
}

}  // namespace vantrel::testing
