#pragma once

// The two views of a deal's offers answer: the comparison rows (snake_case, only what the offer
// holds) and the `DealOffer` records of the offer list. Malformed offers degrade, never fail.

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "records/offers.hpp"

namespace vantrel::features::deal_desk {

// The offer's `lender` link cell as a trimmed label; none when missing, not a text or blank.
std::optional<std::string> offer_lender_label(const Json& offer);

// One comparison row, or none when the element is not an object.
std::optional<Json> offer_comparison_row(const Json& offer);

// One `DealOffer`, or none when the element is not an object.
std::optional<records::DealOffer> read_deal_offer(const Json& offer);

// The `DealOffer` of each offer object of the answer's `offers` array, in order; empty for any other shape.
std::vector<records::DealOffer> deal_offers_from_answer(const Json& answer);

}  // namespace vantrel::features::deal_desk
