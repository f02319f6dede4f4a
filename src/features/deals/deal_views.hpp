#pragma once

// The rows of a deal page's merchant-access and suggested-action lists, from the platform's items.
// Both are free-form objects (members written in name order) with every member the page reads.

#include "core/json.hpp"

namespace vantrel::features::deals {

Json merchant_invitation_view(const Json& item);
Json deal_suggestion_view(const Json& item);

}  // namespace vantrel::features::deals
