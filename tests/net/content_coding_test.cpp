/*
 * Checks how compressed answers are undone piece by piece, and how the Content-Encoding header
 * picks the coding. Bodies are packed by compress() and pushed through decode(), which drives a
 * ContentDecoder with chosen input and output sizes. Two results matter and are kept apart:
 * whether the decoder failed, and whether the stream reached its end. A body counts as whole only
 * if it did not fail and also ended.
 */
#include "net/content_coding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/http_client.hpp"
#include "support/compression.hpp"

namespace vantrel::net {
namespace {

using vantrel::testing::compress;

struct Coded {
  const char* name;  // as compress() names it
  ContentCoding coding;
};
// Two names share ContentCoding::deflate, so the decoder has to tell the wrapped form from the raw
// one by the bytes alone.
const Coded kCodings[] = {{"gzip", ContentCoding::gzip},
                          {"deflate", ContentCoding::deflate},
                          {"raw-deflate", ContentCoding::deflate},
                          {"br", ContentCoding::br},
                          {"zstd", ContentCoding::zstd}};

// Builds the same JSON array on each call. The ids are scattered by the multiplication (row 1
// gives 7919, row 13 gives 2944) while the names repeat every 97 rows, so the text compresses
// without being trivial.
std::string sample_rows() {
  std::string body = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) body.push_back(',');
    body += R"({"id":)" + std::to_string(i * 7919 % 100'003) + R"(,"name":"Merchant )" + std::to_string(i % 97) + "\"}";
  }
  return body + "]";
}

struct Decoded {
  std::string out;
  // Set after the last input has gone in; stays false when decode() returns early on a failure.
  bool ended = false;
  bool failed = false;
  std::string error;
};

// Feeds `bytes` in pieces of `piece` bytes, with `room` bytes of output at a time, as the client does.
Decoded decode(ContentCoding coding, std::string_view bytes, std::size_t piece, std::size_t room) {
  ContentDecoder decoder(coding);
  Decoded r;
  std::string buffer(room, '\0');
  while (!bytes.empty()) {
    // substr stops at the end of the text, so the last piece may be shorter than `piece`.
    std::string_view input = bytes.substr(0, piece);
    bytes.remove_prefix(input.size());
    for (;;) {
      std::size_t written = 0;
      // step() advances `input` past what it consumed and reports the output size in `written`.
      const auto step = decoder.step(input, buffer.data(), room, written);
      // Appended before the failure check, so output from the failing step is kept as well.
      r.out.append(buffer.data(), written);
      if (step == ContentDecoder::Step::failed) {
        r.failed = true;
        r.error = decoder.error();
        return r;
      }
      // A full buffer may mean that more output is waiting inside the decoder, so it is asked
      // again even with no input left. With room for 13 bytes and 26 pending, the steps give 13,
      // 13 and 0, and only the last one leaves the loop.
      if (input.empty() && written < room) break;
    }
  }
  r.ended = decoder.ended();
  return r;
}

TEST(ContentDecoder, DecodesEachCodingWholeWhateverThePieces) {
  const std::string body = sample_rows();
  for (const Coded& c : kCodings) {
    const std::string packed = compress(c.name, body);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, packed.size()}) {
      for (std::size_t room : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 16}) {
        if (piece == 1 && room == 1) continue;  // slow and adds nothing
        const Decoded d = decode(c.coding, packed, piece, room);
        EXPECT_FALSE(d.failed) << c.name << " " << piece << "/" << room << ": " << d.error;
        EXPECT_TRUE(d.ended) << c.name << " " << piece << "/" << room;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole bodies.
        EXPECT_TRUE(d.out == body) << c.name << " " << piece << "/" << room;
      }
    }
  }
}

// A stream cut anywhere before its end (the gzip trailer's CRC and length, a zstd frame's end,
// brotli's last block) is never whole, however much of the body it gave.
TEST(ContentDecoder, AStreamCutShortNeverEnds) {
  const std::string body = sample_rows();
  for (const Coded& c : kCodings) {
    const std::string packed = compress(c.name, body);
    // The late cuts matter most: a gzip trailer is eight bytes, so dropping four leaves the whole
    // body and its CRC but not the length.
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{6}, std::size_t{10}, std::size_t{20},
                            packed.size() / 2, packed.size() - 4, packed.size() - 1}) {
      const Decoded d = decode(c.coding, std::string_view(packed).substr(0, cut), 4096, 1 << 16);
      EXPECT_FALSE(d.ended) << c.name << " cut at " << cut;
    }
  }
}

TEST(ContentDecoder, WhatFollowsTheEnd) {
  const std::string body = sample_rows();
  struct Case {
    const char* name;
    ContentCoding coding;
    std::string bytes;
    bool whole;        // decoded without failing, and ended
    std::string out;   // when whole
  };
  const Case cases[] = {
      // gzip members and zstd frames follow one another: the answer is all of them.
      {"gzip members", ContentCoding::gzip, compress("gzip", "[1,") + compress("gzip", "2]"), true, "[1,2]"},
      {"zstd frames", ContentCoding::zstd, compress("zstd", "[1,") + compress("zstd", "2]"), true, "[1,2]"},
      // Anything else after the end is not the coding.
      {"gzip then junk", ContentCoding::gzip, compress("gzip", body) + "junk", false, ""},
      {"deflate then junk", ContentCoding::deflate, compress("deflate", body) + "junk", false, ""},
      {"br then junk", ContentCoding::br, compress("br", body) + "junk", false, ""},
      {"zstd then junk", ContentCoding::zstd, compress("zstd", body) + "junk", false, ""},
      {"not gzip at all", ContentCoding::gzip, body, false, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.coding, c.bytes, 4096, 1 << 16);
    // A bad case may either fail or just not end; both count as not whole.
    EXPECT_EQ(!d.failed && d.ended, c.whole) << c.name << ": " << d.error;
    if (c.whole) {
      EXPECT_EQ(d.out, c.out) << c.name;
    }
    // The fixed sentence is required only where the decoder reported a failure.
    if (d.failed) {
      EXPECT_EQ(d.error, kDamagedCompressed) << c.name;
    }
  }
}

TEST(ContentCodingHeader, OneCodingAtMost) {
  constexpr std::string_view kStacked =
      "The answer came compressed more than once over, which is not accepted, so it was not read.";
  constexpr std::string_view kUnknown =
      "The answer came compressed in a way that was not asked for, so it was not read.";
  struct Case {
    Headers headers;
    std::optional<ContentCoding> coding;  // none: refused with `refusal`
    std::string_view refusal;
  };
  // Names match in any case, with spaces trimmed and "x-gzip" taken as gzip. "identity" does not
  // count as a layer, so "identity, br" is plain br. Layers are counted across a comma list and
  // across repeated headers alike, so both ways of naming two codings are refused.
  const Case cases[] = {
      {{}, ContentCoding::identity, ""},
      {{{"Content-Encoding", "identity"}}, ContentCoding::identity, ""},
      {{{"Content-Encoding", "GZIP"}}, ContentCoding::gzip, ""},
      {{{"content-encoding", "x-gzip"}}, ContentCoding::gzip, ""},
      {{{"Content-Encoding", "deflate"}}, ContentCoding::deflate, ""},
      {{{"Content-Encoding", "identity, br"}}, ContentCoding::br, ""},
      {{{"Content-Encoding", " zstd "}}, ContentCoding::zstd, ""},
      {{{"Content-Encoding", "zstd, zstd"}}, std::nullopt, kStacked},
      {{{"Content-Encoding", "gzip"}, {"Content-Encoding", "gzip"}}, std::nullopt, kStacked},
      {{{"Content-Encoding", "br,gzip"}}, std::nullopt, kStacked},
      {{{"Content-Encoding", "compress"}}, std::nullopt, kUnknown},
  };
  for (const Case& c : cases) {
    const auto got = content_coding(c.headers);
    // Only a label for failure messages; the check for empty is needed because front() on an empty
    // list is undefined.
    const std::string shown = c.headers.empty() ? "" : c.headers.list().front().value;
    if (c.coding) {
      ASSERT_TRUE(got) << shown << ": " << got.error();
      EXPECT_EQ(*got, *c.coding) << shown;
    } else {
      ASSERT_FALSE(got) << shown;
      EXPECT_EQ(got.error(), c.refusal) << shown;
    }
  }
}

}  // namespace
}  // namespace vantrel::net
