#pragma once

// The checks and answer helpers the credit-suite commands share: record families, deal and record
// ids, the record body of a new record and its field rules, and the reduction of answers to lists.
// All plain functions of their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/servicing/servicing.hpp"

namespace vantrel::features::underwriting {

using Checked = std::expected<void, Failure>;

// decision, credit_memo and business_research are open; credit_check and risk_profile are not yet.
Checked check_credit_family(std::string_view family);
// Only credit_memo.
Checked require_memo_family(std::string_view family);

// The deal id trimmed of white space; nothing left fails with "That deal id names no record.".
Result<std::string> require_deal_id(std::string_view deal_id);

// Untrimmed: an optional sign and decimal digits (leading zeros allowed) within int64.
Result<int64_t> parse_credit_record_id(std::string_view id);

// The members of `input` the family's records take, as given; an input that is not an object, or that
// holds none of them, fails.
Result<Json> suite_body(std::string_view family, const Json& input);
// The family's field rules on a body built by suite_body.
Checked check_suite_fields(std::string_view family, const Json& body);
// The field aliases of a family between the page shape and the platform's.
servicing::KeyAliases suite_field_aliases(std::string_view family);

// The answer in page shape as a list: an array's elements, else answer_items.
Json page_list(Json answer, servicing::KeyAliases aliases);
// An array's elements, or those of an object's `data` array; anything else an empty list.
Json answer_items(Json value);
// The same over the written text of a value in page shape (page_shape_text), no value made.
std::string answer_items_text(std::string shaped);
// The first object of an array answer whose `rowId` is exactly `row_id`, in page shape.
std::optional<Json> find_row_item(Json answer, std::string_view row_id);

}  // namespace vantrel::features::underwriting
