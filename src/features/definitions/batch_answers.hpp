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
// built by `build` from its batch, and folds every answer into the result with `fold(result, answer)`
// (the result starts as null). An empty list still sends one request for the empty batch. A failure
// stops the run: the first batch's failure is its sentence alone; a later one says how many items went
// through before it. Inside an undo group pass its options: every batch then carries the group.
template <class T, class Build, class Fold>
Result<Json> send_in_batches_folded(shell::App& app, std::span<const T> items, std::size_t batch_size, Build&& build,
                                    Fold&& fold, const api::RequestOptions& options = {}) {
  Json folded;
  if (items.empty()) {
    auto answer = send_page_request(app, build(items), options);
    if (!answer) return answer;
    fold(folded, std::move(*answer));
    return folded;
  }
  for (std::size_t start = 0; start < items.size(); start += batch_size) {
    const auto batch = items.subspan(start, std::min(batch_size, items.size() - start));
    auto answer = send_page_request(app, build(batch), options);
    if (!answer) {
      if (start == 0) return answer;
      return fail(fmt::format("{} of {} rows were saved before the rest stopped — {}", start, items.size(),
                              answer.error().message));
    }
    fold(folded, std::move(*answer));
  }
  return folded;
}

// The same, the answers merged with merge_batch_answers.
template <class T, class Build>
Result<Json> send_in_batches(shell::App& app, std::span<const T> items, std::size_t batch_size, Build&& build,
                             const api::RequestOptions& options = {}) {
  return send_in_batches_folded(app, items, batch_size, std::forward<Build>(build), merge_batch_answers, options);
}

}  // namespace vantrel::features::definitions
