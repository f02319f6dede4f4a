#pragma once

// Preparing the writes that change a deal: links to a merchant or lender record, edits of deal
// fields as cells of the Deals page, a role's assignee, and the body of a deal intake.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/definitions.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deals {

// Links the deal to a record ("merchant" or "lender") after checking that the record exists, or
// clears the link when the target is absent or blank. The row write is the last step: a failure
// writes nothing.
Result<void> link_deal_record(shell::App& app, std::string_view deal_id, std::string_view relation,
                              const std::optional<std::string>& target_id);

// The title (first column's cell, trimmed) of one row of an installed page.
Result<std::string> read_page_row(shell::App& app, std::string_view definition_key, std::string_view row_id);
// Whether a failed read_page_row's sentence says the row is not there: it holds "404", or "not found"
// in any case.
bool says_not_found(std::string_view sentence);

// Column id to cell text for each member of the edit, found by the Deals page's column sources.
Result<Json> deal_edit_cells(const records::BoardDefinition& definition, const std::optional<Json>& edit);

// The one person a deal role ("opener" or "closer") is given; empty clears it.
Result<std::string> deal_role_assignee(std::string_view role, const std::vector<std::string>& person_ids);

// {"merchant": {...}, "deal": {...}, "leadRowId"?: ...} from the intake form's snake_case members.
Result<Json> deal_intake_body(const Json& form);

// The first object of the list whose `rowId` is exactly the row id.
const Json* find_object_by_row_id(const std::vector<Json>& items, std::string_view row_id);

}  // namespace vantrel::features::deals
