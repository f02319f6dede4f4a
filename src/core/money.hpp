#pragma once

// Money typed by a person, in major units, read into whole cents without passing through a
// floating-point value.

#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel {

// A JSON number or text of at most two decimals into cents. `amount` null (or absent: nullptr) gives
// "{label} needs an amount."; more decimals "{label} is more precise than a cent."; anything else that
// is not an amount "{label} is not an amount this ledger can record."; beyond int64 cents
// "{label} is larger than this ledger records."
Result<int64_t> parse_amount_minor(const Json* amount, std::string_view label);

// Cent sums and differences stop at the 64-bit bounds instead of wrapping.
int64_t saturating_add(int64_t a, int64_t b);
int64_t saturating_sub(int64_t a, int64_t b);

}  // namespace vantrel
