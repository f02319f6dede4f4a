#pragma once

// Readers of deal answers that other areas show: one heartbeat suggestion of a deal as the interface
// lists it, and the object of one row picked out of a list answer.

#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vantrel::features::deals {

// Exactly six keys: `id`, `status` ("planned" read as "pending", "refused" as "rejected"),
// `action_type`, `auto_apply`, `reason`, `created_at`. Any value gives a row.
Json deal_suggestion_view(const Json& action);


}  // namespace vantrel::features::deals
