/*
 * Reshapes platform items for the deal page: merchant invitations and suggested actions become
 * flat rows with the page's key names and status words. Both builders read members leniently, so a
 * missing one becomes an empty text, null or a default instead of an error.
 */
#include "features/deals/deal_views.hpp"

#include <string>
#include <string_view>

#include "core/json/values.hpp"

namespace vantrel::features::deals {

namespace {

using json::member;

// A member of another type, such as a number, also gives the empty text.
std::string string_member(const Json& item, std::string_view name) {
  const auto* m = member(item, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

Json copy_or(const Json& item, std::string_view name, Json fallback) {
  const auto* m = member(item, name);
  return m ? *m : fallback;
}

}  // namespace

Json merchant_invitation_view(const Json& item) {
  // Statuses other than these two pass through unchanged, including the empty text of a missing
  // one.
  std::string status = string_member(item, "status");
  if (status == "accepted")
    status = "active";
  else if (status == "live")
    status = "pending";
  Json row = Json::object();
  row["id"] = string_member(item, "id");
  row["email"] = string_member(item, "email");
  row["status"] = std::move(status);
  row["source"] = "merchant_invitation";
  row["accepted_at"] = copy_or(item, "acceptedAt", nullptr);
  row["revoked_at"] = copy_or(item, "revokedAt", nullptr);
  row["expires_at"] = copy_or(item, "expiresAt", nullptr);
  return row;
}

Json deal_suggestion_view(const Json& item) {
  const std::string kind = string_member(item, "kind");
  const auto* state = member(item, "state");
  // A missing or non-string state counts as "planned" and so ends up as "pending" below.
  std::string status = state && state->is_string() ? state->get<std::string>() : "planned";
  if (status == "planned")
    status = "pending";
  else if (status == "refused")
    status = "rejected";
  Json row = Json::object();
  row["id"] = copy_or(item, "id", nullptr);
  row["status"] = std::move(status);
  row["action_type"] = kind;
  row["reason"] = copy_or(item, "reason", "");
  // True for this one kind; any other kind, or none, gives false.
  row["auto_apply"] = kind == "follow_up.auto_send";
  row["created_at"] = copy_or(item, "created_at", nullptr);
  return row;
}

}  // namespace vantrel::features::deals
