#pragma once

// The deal lists that come from the CRM, where a deal is a "facility" with a numeric id.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::features::deals {

// An optional "+" or "-" and ASCII digits within the int64 range, nothing else (no trimming);
// otherwise "This workspace does not hold this collection for the deal yet.".
Result<int64_t> parse_crm_deal_id(std::string_view id);

}  // namespace vantrel::features::deals
