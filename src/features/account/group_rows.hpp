#pragma once

// Taking rows out of a definition's group, in batches the platform accepts, with one merged report.

#include <cstddef>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::account {

inline constexpr std::size_t kGroupRowBatch = 100;

// Folds one batch's answer into the answers so far. The first answer is taken whole; after it, only
// members of `data` that both hold are combined (lists joined, whole numbers added), and the rest of
// the batch's answer is dropped.
void merge_batch_answers(Json& merged, Json batch);

Result<Json> app_remove_definition_group_rows(shell::App& app, std::string key, std::string group_id,
                                              std::vector<std::string> ids);

}  // namespace vantrel::features::account
