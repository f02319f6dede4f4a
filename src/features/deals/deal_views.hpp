#pragma once

// The rows of a deal page's merchant-access and suggested-action lists, from the platform's items.
// Both are free-form objects (members written in name order) with every member the page reads.

#include "core/json.hpp"

namespace vantrel::features::deals {

Json merchant_invitation_view(const Json& item);
// Exactly six keys: `id`, `status` ("planned" read as "pending", "refused" as "rejected"),
// `action_type`, `auto_apply`, `reason`, `created_at`. Any value gives a row.
Json deal_suggestion_view(const Json& item);

}  // namespace vantrel::features::deals
