#pragma once

// A deal as a row of the workspace's Deals page (the definition keyed "deals"), and the small rules
// the deal commands share: the colour of a status tone, day counts and open items.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/deals/deal_view.hpp"
#include "features/deals/row_cells.hpp"
#include "records/definitions.hpp"
#include "records/rows.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deals {

// Fills every key of the Deal from the row's cells, found by column source. Never fails.
Deal deal_from_row(const records::BoardDefinition& definition, const records::DefinitionRow& row);
// The same from the row's id and its values by column source (row_values_by_source).
Deal deal_from_values(const records::BoardDefinition& definition, std::string id, const RowValues& values);

// The texts a deal search looks in, as the deal of the same values holds them in `name` and `merchant`:
// a listing filters on them before it builds the deals it keeps.
std::string deal_name(const RowValues& values);
std::string deal_merchant(const RowValues& values);

// The stage of a row whose status cell reads `status` (empty when absent) and stage cell `stage_cell`:
// the trimmed, lower-cased group label of the first page status with that exact value; else the
// lower-cased stage cell; else "intake".
std::string deal_stage(const records::BoardDefinition& definition, std::string_view status,
                       const std::optional<std::string>& stage_cell);

const records::BoardDefinition* find_deals_definition(const std::vector<records::BoardDefinition>& definitions);
Result<records::BoardDefinition> fetch_deals_definition(shell::App& app);

// The Deals page, then the row: the deal as the interface shows it. A blank id is refused unsent.
Result<Deal> fetch_deal_record(shell::App& app, std::string_view deal_id);

// A row answer's `data` member when it is an object that has one, else the whole answer, read as a
// DefinitionRow; `shape_failure` is the sentence before the reader's message.
Result<records::DefinitionRow> row_from_answer(const Json& answer, std::string_view shape_failure);
// A rows listing's `data` (already taken from the answer) read as a list of rows. The value is taken:
// its texts move into the rows instead of being copied.
Result<std::vector<records::DefinitionRow>> rows_from_data(Json data, std::string_view shape_failure);

// "That deal id is empty." for an id that is empty or only white space.
Result<void> check_deal_id(std::string_view deal_id);

std::string tone_colour(std::string_view tone);

// Whole days from a calendar date (the first 10 bytes, "YYYY-MM-DD") to `today`; 0 for today, a
// future date, or a text that is not a real calendar date.
int64_t days_since(std::string_view date, std::chrono::sys_days today);
int64_t days_since(std::string_view date);

// Whether a listed item still counts as open: anything but an object whose `status` is "completed"
// or "cancelled".
bool is_open_item(const Json& item);

}  // namespace vantrel::features::deals
