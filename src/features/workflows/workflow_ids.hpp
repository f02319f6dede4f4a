#pragma once

// The identifier rule of the workflows page: an optional "+" or "-", digits, nothing else, within
// the signed 64-bit range and at least 1; taken as given, never trimmed.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::features::workflows {

// "That workflow id is not one this workspace issued."
Result<int64_t> parse_workflow_id(std::string_view text);

// "That run id is not one this workspace issued."
Result<int64_t> parse_run_id(std::string_view text);

}  // namespace vantrel::features::workflows
