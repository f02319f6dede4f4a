/*
 * Flattens one deal action into the row the interface lists. Each member is read with a fallback,
 * so a missing one, or an action that is no object, still gives a full row.
 */
#include "features/deals/suggestions.hpp"

#include <string>

namespace vantrel::features::deals {

namespace {

// The member when present (null included), else the fallback.
Json member_or(const Json& object, const char* key, Json fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

}  // namespace

Json deal_suggestion_view(const Json& action) {
  const Json state = member_or(action, "state", Json());
  // A missing or non-string state counts as "planned" and so ends as "pending"; other words, such
  // as "done", pass unchanged.
  std::string status = state.is_string() ? state.get<std::string>() : "planned";
  if (status == "planned")
    status = "pending";
  else if (status == "refused")
    status = "rejected";
  const Json kind = member_or(action, "kind", Json());
  Json row = Json::object();
  row["id"] = member_or(action, "id", nullptr);
  row["status"] = std::move(status);
  row["action_type"] = kind.is_string() ? kind.get<std::string>() : std::string();
  row["reason"] = member_or(action, "reason", "");
  row["auto_apply"] = kind.is_string() && kind.get<std::string>() == "follow_up.auto_send";
  row["created_at"] = member_or(action, "created_at", nullptr);
  return row;
}

}  // namespace vantrel::features::deals
