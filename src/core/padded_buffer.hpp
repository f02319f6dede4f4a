#pragma once

// The bytes of one received answer, held so that the JSON scanner reads them where they lie: there are
// always kPadding bytes of the buffer's own memory after the last byte, which the scanner may read past
// the end in wide steps. It is filled once, grown rarely and in large steps, and its storage goes back
// to a spare kept per thread when it is let go, so the next answer on that thread writes into memory
// already mapped (buffers past kKeptCapacity are given back to the system instead).
//
// Growing never throws: a buffer the system refuses memory for says so, and the caller words it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

class PaddedBuffer {
 public:
  // What the JSON scanner may read past the end (its own padding).
  static constexpr std::size_t kPadding = 64;
  // The largest storage a thread keeps for its next answer.
  static constexpr std::size_t kKeptCapacity = std::size_t{64} << 20;

  PaddedBuffer() = default;
  // A copy of `bytes` (tests, small answers built in memory, a text handed over as a view); throws
  // std::bad_alloc when the memory cannot be had.
  explicit PaddedBuffer(std::string_view bytes);
  PaddedBuffer(const char* bytes) : PaddedBuffer(std::string_view(bytes)) {}
  PaddedBuffer(const std::string& bytes) : PaddedBuffer(std::string_view(bytes)) {}
  // Takes the string's storage, grown by the padding when it has no room for it.
  PaddedBuffer(std::string&& bytes);
  ~PaddedBuffer();
  PaddedBuffer(PaddedBuffer&& other) noexcept : text_(std::move(other.text_)) {}
  PaddedBuffer& operator=(PaddedBuffer&& other) noexcept;
  PaddedBuffer(const PaddedBuffer&) = delete;
  PaddedBuffer& operator=(const PaddedBuffer&) = delete;

  const char* data() const { return text_.data(); }
  char* data() { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }
  // True when the padding is there (a buffer that never reserved, such as an empty one, may lack it).
  bool padded() const { return text_.capacity() - text_.size() >= kPadding; }
  // Bytes that can still be added before the storage must grow.
  std::size_t room() const {
    const std::size_t usable = text_.capacity() > kPadding ? text_.capacity() - kPadding : 0;
    return usable > text_.size() ? usable - text_.size() : 0;
  }

  // Storage for `total` bytes in all (and the padding after them), taken from the thread's spare when
  // that is large enough; for a large buffer, backed by large pages where the system offers them.
  // False when the memory could not be had (the bytes held are kept).
  [[nodiscard]] bool reserve(std::size_t total);
  // Appends `bytes`, growing to at least twice the size when there is no room. False, with nothing
  // appended, when the memory could not be had.
  [[nodiscard]] bool append(std::string_view bytes);
  // Lets `fill(char* at, std::size_t room)` write up to `room` bytes after the last one (room() at most)
  // and keeps the number it returns.
  template <class Fill>
  std::size_t append_with(std::size_t room, Fill&& fill) {
    const std::size_t before = text_.size();
    std::size_t written = 0;
    text_.resize_and_overwrite(before + room, [&](char* at, std::size_t) {
      written = fill(at + before, room);
      return before + written;
    });
    return written;
  }
  // Maps the storage for the bytes up to `end` (the capacity at most) ahead of their writing.
  void map_ahead_to(std::size_t end);
  // Drops the bytes after the first `size`.
  void cut(std::size_t size) {
    if (size < text_.size()) text_.resize(size);
  }

  // The bytes as a string, handed over without a copy (the padding stays as spare capacity).
  std::string take() && { return std::move(text_); }

  friend bool operator==(const PaddedBuffer& a, std::string_view b) { return a.view() == b; }

 private:
  std::string text_;
};

}  // namespace vantrel
