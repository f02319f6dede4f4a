#include "features/definitions/batch_answers.hpp"

#include <cstdint>
#include <limits>

namespace vantrel::features::definitions {

namespace {

// A count as the merge adds it: a fraction, or a number beyond the signed 64-bit range, counts as 0.
int64_t count_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return 0;
}

}  // namespace

void merge_batch_answers(Json& merged, Json batch) {
  if (merged.is_null()) {
    merged = std::move(batch);
    return;
  }
  if (!merged.is_object() || !batch.is_object()) return;
  auto into = merged.find("data");
  auto from = batch.find("data");
  if (into == merged.end() || from == batch.end() || !into->is_object() || !from->is_object()) return;
  for (auto& [key, value] : from->items()) {
    auto target = into->find(key);
    if (target == into->end()) continue;
    if (target->is_array() && value.is_array()) {
      for (auto& item : value) target->push_back(std::move(item));
    } else if (target->is_number() && value.is_number()) {
      // Added through unsigned arithmetic so an overflowing sum wraps instead of being undefined.
      *target = static_cast<int64_t>(static_cast<uint64_t>(count_of(*target)) +
                                     static_cast<uint64_t>(count_of(value)));
    }
  }
}

}  // namespace vantrel::features::definitions
