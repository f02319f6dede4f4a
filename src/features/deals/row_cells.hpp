#pragma once

// Reading a row of a page by what its columns mean. A workspace may add, rename and reorder the
// columns of its pages; only a column's `source` says what it holds, so every record built from a row
// (deal, offer, lender) finds its fields by source key, never by a fixed column id. None of these
// fails: a missing column, a cell of another JSON type or an unreadable number gives no value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/definitions.hpp"
#include "records/rows.hpp"

namespace vantrel::features::deals {

// The part of a column's source after its last "."; the whole source when it has none.
std::string_view source_key(std::string_view source);

// Source key to the text of the row's cell. Only string cells are kept; a later column with the same
// source key replaces an earlier one. Borrows the row's texts: it must not outlive the row.
using RowValues = std::unordered_map<std::string_view, std::string_view>;
RowValues row_values_by_source(const std::vector<records::DefinitionColumn>& columns,
                               const records::DefinitionRow& row);

// The same rule over a row held another way: `string_cell(column.id)` gives the text of the row's cell
// under that id when it is a string cell, else none.
template <class StringCell>
RowValues values_by_source(const std::vector<records::DefinitionColumn>& columns, StringCell&& string_cell) {
  RowValues values;
  values.reserve(columns.size());
  for (const auto& column : columns)
    if (const std::optional<std::string_view> text = string_cell(column.id))
      values.insert_or_assign(source_key(column.source), *text);
  return values;
}

// A double rounded to the nearest whole number (halves away from zero), stopping at the int64 range's
// ends; NaN gives none.
std::optional<int64_t> rounded_i64(double value);

// The trimmed text; none when the key is missing or the text is blank.
std::optional<std::string> cell_text(const RowValues& values, std::string_view key);
// True only for the trimmed text "true".
bool cell_flag(const RowValues& values, std::string_view key);
// A JSON array of strings, else the text split at ","; items trimmed, blank ones dropped.
std::vector<std::string> cell_list(const RowValues& values, std::string_view key);
// "," and "$" removed, then a finite number that is not zero.
std::optional<double> cell_number(const RowValues& values, std::string_view key);
// "," removed (a "$" is not), then a finite number rounded as `rounded_i64`; zero is kept.
std::optional<int64_t> cell_integer(const RowValues& values, std::string_view key);
// `cell_number`, rounded as `rounded_i64` (so a zero cell gives none).
std::optional<int64_t> cell_rounded(const RowValues& values, std::string_view key);

// A link cell: a plain label, or {"id": …, "label": "…"}.
struct RefCell {
  std::string id;
  std::string label;
};
RefCell parse_ref_cell(std::string_view text);
std::optional<RefCell> cell_ref(const RowValues& values, std::string_view key);
// The text of a link cell, exactly {"id":"…","label":"…"}.
std::string link_cell_text(std::string_view id, std::string_view label);

// An id that is not empty, else none.
std::optional<std::string> non_empty(std::string text);

}  // namespace vantrel::features::deals
