/*
 * Reads a record's status and history without failing: a value of the wrong shape counts as
 * absent. The history functions work in two steps, as `history_entries` copies the array out and
 * the other two then search or merge that copy.
 */
#include "features/deal_desk/json_helpers.hpp"

namespace vantrel::features::deal_desk {

std::string status_or_none(const Json& record) {
  return nonempty_str_field(record, "status").value_or("none");
}

std::vector<Json> history_entries(const Json& record) {
  if (!record.is_object()) return {};
  const auto it = record.find("history");
  if (it == record.end() || !it->is_array()) return {};
  return std::vector<Json>(it->begin(), it->end());
}

Json history_details(const std::vector<Json>& entries) {
  Json merged = Json::object();
  // Walking back to front lets the entry nearest the start win; a null never hides another entry's value.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (!entry->is_object()) continue;
    const auto detail = entry->find("detail");
    if (detail == entry->end() || !detail->is_object()) continue;
    for (const auto& [key, value] : detail->items()) {
      if (!value.is_null()) merged[key] = value;
    }
  }
  return merged;
}

std::optional<std::string> history_time_of_action(const std::vector<Json>& entries, std::string_view action,
                                                  Match which) {
  std::optional<std::string> time;
  for (const auto& entry : entries) {
    // A missing action equals no text, so such an entry is passed over.
    if (!entry.is_object() || nonempty_str_field(entry, "action") != action) continue;
    // With `last`, a later match replaces the earlier time even when it has none: "t1" followed by
    // a match without a time gives none.
    time = nonempty_str_field(entry, "createdAt");
    if (which == Match::first) return time;
  }
  return time;
}

}  // namespace vantrel::features::deal_desk
