#pragma once

#include "core/json.hpp"

namespace vantrel::features::definitions {

// Folds one batch's answer into the answers so far. The first answer is taken whole; after it, only
// members of `data` that both hold are combined (lists joined, whole numbers added), and the rest of
// the batch's answer is dropped.
void merge_batch_answers(Json& merged, Json batch);

}  // namespace vantrel::features::definitions
