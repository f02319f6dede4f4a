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

// A sum of counts that would leave the signed 64-bit range stops at its bound instead of wrapping.
int64_t saturating_sum(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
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
      *target = saturating_sum(count_of(*target), count_of(value));
    }
  }
}

}  // namespace vantrel::features::definitions
