#pragma once

// The content codings the client asks for and decodes itself, one step at a time, so that the caller
// decides where every decoded byte goes, how many may come, and how long it may take. A stream is only
// whole when it reached its own end (a gzip trailer with the right CRC and length, the end of a zstd
// frame, brotli's last block): bytes that stop short of it are a cut answer, not a short one.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::net {

class Headers;

enum class ContentCoding { identity, gzip, deflate, br, zstd };

// What goes out as Accept-Encoding: every coding ContentDecoder reads.
inline constexpr std::string_view kAcceptedCodings = "gzip, deflate, br, zstd";

// The one coding an answer's Content-Encoding names ("identity" and empty entries aside, over every
// such header), or the sentence that refuses it: codings stacked on one another, or one not asked for.
std::expected<ContentCoding, std::string> content_coding(const Headers& headers);

// Decodes one answer's body. Not for `identity`, whose bytes are the body.
class ContentDecoder {
 public:
  explicit ContentDecoder(ContentCoding coding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  enum class Step {
    more,   // carry on: more input is needed, or more output is waiting for room
    ended,  // the stream reached its end, and `input` is used up
    failed, // the bytes are not this coding (or go on past its end); error() says so
  };
  // Decodes from the front of `input` into [out, out + room), removing what it used from `input` and
  // adding what it wrote to `written`. It stops when the room is full, the input used up, or the stream
  // ended. Call again while input is left or the room was filled: output may be waiting.
  Step step(std::string_view& input, char* out, std::size_t room, std::size_t& written);

  // True once the stream reached its end and nothing came after it; false for a stream cut short.
  bool ended() const { return ended_; }
  // The sentence of a failed step.
  const std::string& error() const { return error_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ended_ = false;
  std::string error_;
};

// Sentences the receiving side gives about a compressed answer.
inline constexpr std::string_view kCutCompressed =
    "The answer was cut off before the end of its compressed data, so it was not read.";
inline constexpr std::string_view kDamagedCompressed = "The answer's compressed data is damaged, so it was not read.";

}  // namespace vantrel::net
