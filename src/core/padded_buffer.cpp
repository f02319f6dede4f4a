#include "core/padded_buffer.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/large_pages.hpp"

namespace vantrel {
namespace {

// Below this a buffer is not worth keeping: the allocator hands out small blocks cheaply.
constexpr std::size_t kSmallestKept = std::size_t{64} << 10;

// The storage of the last large-enough buffer this thread let go, empty, for the next answer.
std::string& spare() {
  thread_local std::string kept;
  return kept;
}

}  // namespace

PaddedBuffer::PaddedBuffer(std::string_view bytes) {
  // Into the thread's spare when it is large enough, as a received answer would be.
  if (!reserve(bytes.size())) throw std::bad_alloc();
  text_.append(bytes);
}

PaddedBuffer::PaddedBuffer(std::string&& bytes) : text_(std::move(bytes)) {
  if (!padded()) text_.reserve(text_.size() + kPadding);
}

PaddedBuffer::~PaddedBuffer() {
  const std::size_t capacity = text_.capacity();
  if (capacity < kSmallestKept || capacity > kKeptCapacity) return;
  std::string& kept = spare();
  if (kept.capacity() >= capacity) return;
  text_.clear();
  kept.swap(text_);
}

PaddedBuffer& PaddedBuffer::operator=(PaddedBuffer&& other) noexcept {
  text_ = std::move(other.text_);
  return *this;
}

bool PaddedBuffer::reserve(std::size_t total) {
  if (total > text_.max_size() - kPadding) return false;
  const std::size_t wanted = total + kPadding;
  if (text_.capacity() >= wanted) return true;
  std::string& kept = spare();
  if (text_.empty() && kept.capacity() >= wanted) {
    text_.swap(kept);
    return true;
  }
  // A buffer the system will not give is a `false`: a refused `new` throws std::bad_alloc in every
  // program, the allocator's aborting one being replaced.
  try {
    std::string grown;
    grown.reserve(wanted);
    // Advice given before the first write, or the pages are already mapped small.
    prefer_large_pages(grown);
    grown.append(text_);
    text_.swap(grown);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void PaddedBuffer::map_ahead_to(std::size_t end) {
  end = std::min(end, text_.capacity());
  if (end > text_.size()) map_ahead(text_.data() + text_.size(), end - text_.size());
}

bool PaddedBuffer::append(std::string_view bytes) {
  if (bytes.size() > room()) {
    const std::size_t needed = text_.size() + bytes.size();
    if (needed < bytes.size()) return false;
    if (!reserve(needed > text_.size() * 2 ? needed : text_.size() * 2)) return false;
  }
  text_.append(bytes);
  return true;
}

}  // namespace vantrel
