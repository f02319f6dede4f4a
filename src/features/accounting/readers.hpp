#pragma once

// The ledger's camelCase records as the accounting page's snake_case rows. Each reader is a table of
// (output key, input key, conversion) run by one small mapper; what a table cannot say (a deal's own
// figures, a split's status) is written beside it. Readers never fail: a missing or mistyped member
// gives its default. The value lists of the writes (party kind, split basis, allocation type) are here
// too. No I/O.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel::features::accounting {

Json payout_request_from_json(const Json& record);
Json allocation_from_json(const Json& record);
Json bank_transaction_from_json(const Json& record);
Json deal_cost_from_json(const Json& record);
Json accounting_deal_from_json(const Json& record);
Json deal_split_from_json(const Json& record);
Json exception_from_json(const Json& record);
// One stake of the member's availability.
Json availability_stake_row(const Json& stake);
// One element of the bank-connection list: the connection and its accounts.
Json bank_connection_from_json(const Json& element);

using Reader = Json (*)(const Json&);
// The reader applied to each element of an array, in order; anything but an array gives [].
Json map_json_array(const Json& list, Reader reader);

std::string parse_party_kind(std::string_view party_type, std::string_view role);
std::string parse_split_basis(std::string_view text);
std::string split_basis_label(std::string_view basis);
Result<std::string> parse_allocation_type(std::string_view text);

}  // namespace vantrel::features::accounting
