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

Result<Json> app_remove_definition_group_rows(shell::App& app, std::string key, std::string group_id,
                                              std::vector<std::string> ids);

}  // namespace vantrel::features::account
