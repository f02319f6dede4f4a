#pragma once

// Reading loosely typed values out of JSON the platform sends: cells, members and lists whose type
// varies from one record to the next. None of these fails; a value of another shape gives nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vantrel::json {

// The member of an object, or nullptr when the value is not an object or has no such key.
const Json* member(const Json& object, std::string_view key);

// A number member that is finite and not zero; a missing, non-numeric or zero member gives none.
std::optional<double> json_finite_number(const Json& object, std::string_view name);

// The text of a cell: null is empty, a string itself, an array its elements' texts (flattened) joined
// by ", ", anything else its compact JSON.
std::string query_value_text(const Json& value);

// An array's elements (strings as they are, others as compact JSON), or an object's member names, each
// trimmed and dropped when blank; anything else, or no value, is the empty list.
std::vector<std::string> string_list_from_value(const Json* value);

}  // namespace vantrel::json
