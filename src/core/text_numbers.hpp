#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/large_pages.hpp"

namespace vantrel {

// Numbers the distinct texts it is given 0, 1, 2, ... in the order they first come, with one flat
// open-addressed table: ten thousand texts are numbered without a heap node each. The
// texts are copied into one buffer, with each slot keeping its text's hash, so a lookup compares
// against memory the table owns and mostly has in cache, not against texts spread over the caller's memory.
class TextNumbers {
 public:
  // What `find` answers for a text that has no number.
  static constexpr uint32_t kNone = UINT32_MAX;

  // Sized for `expected` texts of about `expected_chars` bytes in all.
  explicit TextNumbers(std::size_t expected, std::size_t expected_chars = 0) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, Slot{});
    starts_.reserve(expected + 1);
    starts_.push_back(0);
    chars_.reserve(expected_chars != 0 ? expected_chars : expected * 8);
    prefer_large_pages(chars_);
  }

  // The text's number, given it now when it has none yet.
  uint32_t number(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t at = slot_of(text, hash);
    if (slots_[at].number != kNone) return slots_[at].number;
    if (2 * (size() + 1) > slots_.size()) {
      grow();
      at = slot_of(text, hash);
    }
    slots_[at] = Slot{static_cast<uint32_t>(size()), static_cast<uint32_t>(hash)};
    chars_.append(text);
    starts_.push_back(chars_.size());
    return slots_[at].number;
  }

  // The text's number, or kNone when it was never given one.
  uint32_t find(std::string_view text) const {
    return slots_[slot_of(text, std::hash<std::string_view>{}(text))].number;
  }

  std::size_t size() const { return starts_.size() - 1; }

 private:
  struct Slot {
    uint32_t number = kNone;
    uint32_t hash = 0;
  };

  std::string_view text(uint32_t number) const {
    return std::string_view(chars_).substr(starts_[number], starts_[number + 1] - starts_[number]);
  }

  // The slot that holds the text, or the empty one where it would go.
  std::size_t slot_of(std::string_view wanted, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].number != kNone &&
           (slots_[at].hash != static_cast<uint32_t>(hash) || text(slots_[at].number) != wanted)) {
      at = (at + 1) & mask;
    }
    return at;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == kNone) continue;
      std::size_t at = std::hash<std::string_view>{}(text(slot.number)) & mask;
      while (slots_[at].number != kNone) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> starts_;
  std::string chars_;
};

}  // namespace vantrel
