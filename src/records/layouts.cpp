/*
 * Converts between a stored table layout, which lists its hidden columns, and the overview form,
 * which maps each column to shown or not. The table key, sort and group have no place in the
 * overview form, so a round trip loses them.
 */
#include "records/layouts.hpp"

#include <set>

namespace vantrel::records {

std::optional<OverviewLayoutPref> decode_optional_value(const std::optional<Json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  auto pref = from_value<OverviewLayoutPref>(*value);
  if (!pref) return std::nullopt;
  return std::move(*pref);
}

Json table_layout_body(const TableLayout& layout) {
  Json body = to_value(layout);
  body.erase("tableKey");
  return body;
}

OverviewLayoutPref table_layout_to_pref(const TableLayout& layout) {
  OverviewLayoutPref pref;
  pref.order = layout.columnOrder;
  for (const auto& c : layout.columnOrder) pref.visibility.emplace(c, true);
  // Runs second and overwrites, so a column both ordered and hidden ends as false; emplace would
  // keep the true.
  for (const auto& c : layout.hiddenColumns) pref.visibility.insert_or_assign(c, false);
  return pref;
}

TableLayout table_layout_from_pref(std::string_view table_key, const OverviewLayoutPref& pref) {
  TableLayout layout;
  layout.tableKey = std::string(table_key);
  layout.columnOrder = pref.order;
  // Holds views into pref, which outlives them, and is shared by both loops so that no column is
  // listed twice.
  std::set<std::string_view> taken;
  auto hidden = [&](const std::string& c) {
    auto it = pref.visibility.find(c);
    return it != pref.visibility.end() && !it->second;
  };
  for (const auto& c : pref.order) {
    if (hidden(c) && taken.insert(c).second) layout.hiddenColumns.push_back(c);
  }
  // std::map already walks the remaining ids in byte order.
  for (const auto& [c, shown] : pref.visibility) {
    // With the order b, a and false for a, b and c, the result is b, a, c.
    if (!shown && taken.insert(c).second) layout.hiddenColumns.push_back(c);
  }
  return layout;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::TableLayout)
VANTREL_RECORD_INSTANTIATE(vantrel::records::OverviewLayoutPref)
VANTREL_RECORD_INSTANTIATE(vantrel::records::OverviewLayouts)
VANTREL_RECORD_INSTANTIATE(vantrel::records::PreferenceRow)
