#pragma once

// Saved table layouts and stored preference values.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// The saved layout of one table; every key may be missing.
struct TableLayout {
  std::string tableKey;
  std::vector<std::string> columnOrder;
  std::vector<std::string> hiddenColumns;
  std::string sortColumn;
  std::string sortDirection;
  std::string groupColumn;
};
VANTREL_RECORD(TableLayout, "TableLayout", field("tableKey", &R::tableKey).or_default(),
               field("columnOrder", &R::columnOrder).or_default(),
               field("hiddenColumns", &R::hiddenColumns).or_default(),
               field("sortColumn", &R::sortColumn).or_default(),
               field("sortDirection", &R::sortDirection).or_default(),
               field("groupColumn", &R::groupColumn).or_default())

// The overview table's layout as the interface works with it.
struct OverviewLayoutPref {
  std::vector<std::string> order;
  std::map<std::string, bool> visibility;  // column key to shown
};
VANTREL_RECORD(OverviewLayoutPref, "OverviewLayoutPref", field("order", &R::order).or_default(),
               field("visibility", &R::visibility).or_default())

// The user's and the workspace's layout side by side; both keys always written.
struct OverviewLayouts {
  std::optional<OverviewLayoutPref> user;
  std::optional<OverviewLayoutPref> tenant;
};
VANTREL_RECORD(OverviewLayouts, "OverviewLayouts", field("user", &R::user), field("tenant", &R::tenant))

// One stored preference value; null is a value like any other.
struct PreferenceRow {
  Json value;
};
VANTREL_RECORD(PreferenceRow, "PreferenceRow", field("value", &R::value))

// A stored preference value read as an overview layout. Absent, null or a value of another shape
// all mean that no layout is saved; the reading error is deliberately dropped.
std::optional<OverviewLayoutPref> decode_optional_value(const std::optional<Json>& value);

// The body of a table-layout write: the five keys besides `tableKey`, always all present.
Json table_layout_body(const TableLayout& layout);

// `order` is the column order as saved; every column named in the order or among the hidden ones
// gets an entry, false for the hidden ones.
OverviewLayoutPref table_layout_to_pref(const TableLayout& layout);

// The hidden columns are those whose entry is false: first in the order's order, then the ones the
// order does not name, by byte order of their ids; each once. Sort and group stay empty.
TableLayout table_layout_from_pref(std::string_view table_key, const OverviewLayoutPref& pref);

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::TableLayout)
VANTREL_RECORD_EXTERN(vantrel::records::OverviewLayoutPref)
VANTREL_RECORD_EXTERN(vantrel::records::OverviewLayouts)
VANTREL_RECORD_EXTERN(vantrel::records::PreferenceRow)
