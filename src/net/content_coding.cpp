/*
 * Finds the one compression an answer names and undoes it piece by piece with zlib, brotli or
 * zstd. A ContentDecoder is built for the coding that content_coding found, and step is called
 * repeatedly with the remaining input and some room for output. Step::more asks for more input or
 * room, Step::ended says the data is complete so far, and Step::failed is final, with the reason
 * in error_. Gzip and zstd may go on after an end, as another member or frame can follow.
 */
#include "net/content_coding.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <climits>

#include "core/text.hpp"
#include "net/http_client.hpp"

namespace vantrel::net {
namespace {

constexpr std::string_view kNoMemoryToDecode = "There was not enough memory to decode the answer.";
// The zstd content coding limits a frame's window to 8 MiB; a frame that asks for more would make the
// decoder allocate up to gigabytes before the first byte comes out.
constexpr int kZstdWindowLog = 23;
// zlib counts in 32-bit units.
constexpr std::size_t kZlibStep = std::size_t{1} << 30;

}  // namespace

std::expected<ContentCoding, std::string> content_coding(const Headers& headers) {
  ContentCoding found = ContentCoding::identity;
  int count = 0;
  // All header lines and their comma-separated parts share one count: "gzip" on one line and "br"
  // on the next is refused just like "gzip, br". "identity, gzip" counts one coding and gives
  // gzip.
  for (std::string_view value : headers.find_all("Content-Encoding")) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view name = trim_ows(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (name.empty() || text::iequals(name, "identity")) continue;
      if (++count > 1) {
        return std::unexpected(
            std::string("The answer came compressed more than once over, which is not accepted, so it was not read."));
      }
      if (text::iequals(name, "gzip") || text::iequals(name, "x-gzip")) {
        found = ContentCoding::gzip;
      } else if (text::iequals(name, "deflate")) {
        found = ContentCoding::deflate;
      } else if (text::iequals(name, "br")) {
        found = ContentCoding::br;
      } else if (text::iequals(name, "zstd")) {
        found = ContentCoding::zstd;
      } else {
        return std::unexpected(
            std::string("The answer came compressed in a way that was not asked for, so it was not read."));
      }
    }
  }
  return found;
}

// What must outlast a single step. At most one of the three library contexts is set up, the one
// for the chosen coding.
struct ContentDecoder::State {
  ContentCoding coding;
  z_stream zlib{};
  // Set only once inflateInit2 has succeeded, so the destructor does not end a stream that was
  // never set up. For deflate it also means the format is settled.
  bool zlib_ready = false;
  // A deflate answer may be a zlib stream (as named) or bare deflate data (as some servers send);
  // its first two bytes tell which, so they are held until both have come.
  std::string deflate_head;
  // A view into deflate_head, so that string must not change while bytes are held.
  std::string_view held;  // the part of deflate_head not yet handed to zlib
  bool output_waiting = false;  // the last inflate filled its room: more may come without input
  BrotliDecoderState* brotli = nullptr;
  ZSTD_DCtx* zstd = nullptr;
  bool failed = false;

  ~State() {
    if (zlib_ready) inflateEnd(&zlib);
    if (brotli != nullptr) BrotliDecoderDestroyInstance(brotli);
    if (zstd != nullptr) ZSTD_freeDCtx(zstd);
  }
};

ContentDecoder::ContentDecoder(ContentCoding coding) : state_(std::make_unique<State>()) {
  state_->coding = coding;
  switch (coding) {
    case ContentCoding::gzip:
      // 16 + 15: a gzip wrapper around a window of any size.
      state_->zlib_ready = inflateInit2(&state_->zlib, 16 + MAX_WBITS) == Z_OK;
      if (!state_->zlib_ready) error_ = kNoMemoryToDecode;
      break;
    case ContentCoding::br:
      state_->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      if (state_->brotli == nullptr) error_ = kNoMemoryToDecode;
      break;
    case ContentCoding::zstd:
      state_->zstd = ZSTD_createDCtx();
      if (state_->zstd == nullptr) {
        error_ = kNoMemoryToDecode;
      } else {
        ZSTD_DCtx_setParameter(state_->zstd, ZSTD_d_windowLogMax, kZstdWindowLog);
      }
      break;
    // Deflate is set up in step, once its first two bytes have shown the format. Identity gets no
    // context, and step refuses it.
    case ContentCoding::deflate:
    case ContentCoding::identity:
      break;
  }
  // A failed set-up shows at the first step, with its message already in error_.
  state_->failed = !error_.empty();
}

ContentDecoder::~ContentDecoder() = default;

// The room is what is free from out + written on, not the size of the whole buffer. Bytes not
// consumed stay in input for the next call.
ContentDecoder::Step ContentDecoder::step(std::string_view& input, char* out, std::size_t room,
                                          std::size_t& written) {
  State& s = *state_;
  // Keeps the first message, and clears ended_ so that data broken after an end does not count as
  // complete.
  auto fail = [&](std::string_view why) {
    s.failed = true;
    ended_ = false;
    if (error_.empty()) error_ = why;
    return Step::failed;
  };
  if (s.failed) return Step::failed;
  if (s.coding == ContentCoding::identity) return fail(kDamagedCompressed);
  // Nothing new came after an end, so the end stands.
  if (input.empty() && ended_) return Step::ended;
  if (!input.empty() && ended_ && s.coding == ContentCoding::br) return fail(kDamagedCompressed);

  if (s.coding == ContentCoding::deflate && !s.zlib_ready) {
    // Both bytes of a zlib header: deflate method, and a check that makes the pair a multiple of 31.
    while (s.deflate_head.size() < 2 && !input.empty()) {
      s.deflate_head.push_back(input.front());
      input.remove_prefix(1);
    }
    // One byte cannot settle the format; it stays in deflate_head until the next call brings the
    // second.
    if (s.deflate_head.size() < 2) return Step::more;
    const auto cmf = static_cast<unsigned char>(s.deflate_head[0]);
    const auto flg = static_cast<unsigned char>(s.deflate_head[1]);
    // 0x78 0x9C has the low nibble 8, and 120 * 256 + 156 = 30876 = 31 * 996, so it is a zlib
    // header. 0x4B has the low nibble 11, so it starts bare data.
    const bool wrapped = (cmf & 0x0f) == 8 && (cmf * 256 + flg) % 31 == 0;
    // Negative window bits tell zlib to expect neither header nor checksum.
    if (inflateInit2(&s.zlib, wrapped ? MAX_WBITS : -MAX_WBITS) != Z_OK) return fail(kNoMemoryToDecode);
    s.zlib_ready = true;
    // These two bytes have left input, so zlib must get them before anything else.
    s.held = s.deflate_head;
  }

  switch (s.coding) {
    case ContentCoding::gzip:
    case ContentCoding::deflate: {
      for (;;) {
        if (ended_) {
          if (input.empty()) return Step::ended;
          // Only gzip has members: another one follows the one that ended, and the answer goes on with it.
          if (s.coding != ContentCoding::gzip || inflateReset(&s.zlib) != Z_OK) return fail(kDamagedCompressed);
          ended_ = false;
        }
        if (room == 0) return Step::more;
        std::string_view& source = s.held.empty() ? input : s.held;
        // When the last call filled its room, zlib may still hold output, so inflate runs again
        // even without input.
        if (source.empty() && !s.output_waiting) return Step::more;
        // The lengths must fit zlib's 32-bit counters; the loop feeds whatever is beyond one step.
        const std::size_t in = std::min(source.size(), kZlibStep);
        const std::size_t space = std::min(room, kZlibStep);
        s.zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
        s.zlib.avail_in = static_cast<uInt>(in);
        s.zlib.next_out = reinterpret_cast<Bytef*>(out + written);
        s.zlib.avail_out = static_cast<uInt>(space);
        const int code = inflate(&s.zlib, Z_NO_FLUSH);
        const std::size_t used = in - s.zlib.avail_in;
        const std::size_t made = space - s.zlib.avail_out;
        source.remove_prefix(used);
        written += made;
        room -= made;
        s.output_waiting = s.zlib.avail_out == 0;
        if (code == Z_STREAM_END) {
          ended_ = true;
          s.output_waiting = false;
          // Held bytes still left would lie after the end of the deflate stream.
          if (!s.held.empty()) return fail(kDamagedCompressed);
          continue;
        }
        if (code == Z_MEM_ERROR) return fail(kNoMemoryToDecode);
        // Z_BUF_ERROR only says that no progress was possible; more input or room lets the stream
        // go on.
        if (code != Z_OK && code != Z_BUF_ERROR) return fail(kDamagedCompressed);
        // Without progress on either side another round would do the same, so the caller must act
        // first.
        if (used == 0 && made == 0) return Step::more;
      }
    }
    case ContentCoding::br: {
      for (;;) {
        std::size_t in = input.size();
        const auto* next_in = reinterpret_cast<const uint8_t*>(input.data());
        std::size_t space = room;
        auto* next_out = reinterpret_cast<uint8_t*>(out + written);
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(s.brotli, &in, &next_in, &space, &next_out, nullptr);
        // Brotli leaves in as the count not consumed: of 100 bytes with 30 left, 70 are dropped.
        input.remove_prefix(input.size() - in);
        written += room - space;
        room = space;
        switch (result) {
          case BROTLI_DECODER_RESULT_SUCCESS:
            ended_ = true;
            if (!input.empty()) return fail(kDamagedCompressed);
            return Step::ended;
          case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return Step::more;
          case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            if (room == 0) return Step::more;
            continue;
          case BROTLI_DECODER_RESULT_ERROR:
            // Brotli's error codes are negative, and its allocation failures run from this one
            // downwards, so one comparison catches them all.
            return fail(BrotliDecoderGetErrorCode(s.brotli) <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES
                            ? kNoMemoryToDecode
                            : kDamagedCompressed);
        }
        return fail(kDamagedCompressed);
      }
    }
    case ContentCoding::zstd: {
      for (;;) {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer sink{out + written, room, 0};
        const std::size_t code = ZSTD_decompressStream(s.zstd, &sink, &in);
        input.remove_prefix(in.pos);
        written += sink.pos;
        room -= sink.pos;
        if (ZSTD_isError(code)) {
          return fail(ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation ? kNoMemoryToDecode : kDamagedCompressed);
        }
        // Zero: a frame ended and all of it was handed out. Another frame may follow.
        ended_ = code == 0;
        // With the input used up, free room shows that the decoder has nothing more to hand out.
        // Without room, the next test returns Step::more so the caller can fetch the rest.
        if (input.empty()) {
          if (ended_) return Step::ended;
          if (room > 0) return Step::more;
        }
        if (room == 0) return Step::more;
        if (in.pos == 0 && sink.pos == 0) return Step::more;
      }
    }
    case ContentCoding::identity:
      break;
  }
  return fail(kDamagedCompressed);
}

}  // namespace vantrel::net
