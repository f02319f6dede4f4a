#pragma once

// A deal's lifecycle record (its contract and funding) and the one contract entry the deal desk
// shows, with the most advanced milestone its history shows.

#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/offers.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deal_desk {

// GET v1/definitions/deals/rows/{id}/lifecycle, the answer's `data` (or the answer when it has none).
// A blank id is refused with "That deal id is empty.".
Result<Json> fetch_deal_lifecycle(shell::App& app, std::string_view deal_id);

// Zero or one contract entry: none when the contract has no status.
std::vector<records::DealContract> contract_from_lifecycle(std::string_view deal_id, const Json& contract);

}  // namespace vantrel::features::deal_desk
