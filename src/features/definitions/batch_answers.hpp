#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/definitions/pages.hpp"

namespace vantrel::features::definitions {

// Folds one batch's answer into the answers so far. The first answer is taken whole; after it, only
// members of `data` that both hold are combined (lists joined, whole numbers added, saturating at the
// signed 64-bit bounds), and the rest of the batch's answer is dropped.
void merge_batch_answers(Json& merged, Json batch);

// Sends the items in consecutive batches of `batch_size`, strictly one after another, each request
// built by `build` from its batch, and merges the answers. An empty list still sends one request for
// the empty batch. A failure stops the run: the first batch's failure is its sentence alone; a later
// one says how many items went through before it. Inside an undo group pass its options: every batch
// then carries the group.
template <class T, class Build>
Result<Json> send_in_batches(shell::App& app, std::span<const T> items, std::size_t batch_size, Build&& build,
                             const api::RequestOptions& options = {}) {
  if (items.empty()) return send_page_request(app, build(items), options);
  Json merged;
  for (std::size_t start = 0; start < items.size(); start += batch_size) {
    const auto batch = items.subspan(start, std::min(batch_size, items.size() - start));
    auto answer = send_page_request(app, build(batch), options);
    if (!answer) {
      if (start == 0) return answer;
      return fail(fmt::format("{} of {} rows were saved before the rest stopped — {}", start, items.size(),
                              answer.error().message));
    }
    merge_batch_answers(merged, std::move(*answer));
  }
  return merged;
}

}  // namespace vantrel::features::definitions
