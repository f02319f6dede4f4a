/*
 * Turns the CRM's people and teams and a risk-profile list into the records the interface reads.
 * tenant_user_from builds a person in two steps, first the role keys from the assignments, then
 * the one main role chosen from those keys. Nothing here sends a request or reports a failure:
 * missing or unusable parts are skipped or left empty.
 */
#include "features/account/records.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text.hpp"

namespace vantrel::features::account {

namespace {

// "Team Leader" becomes "team_leader"; "Tenant Admin" becomes "tenant_admin" and then "admin", the
// spelling kRolePrecedence looks for.
std::string role_key(std::string_view role_name) {
  std::string key = text::stage_form(role_name);
  std::replace(key.begin(), key.end(), ' ', '_');
  if (key == "tenant_admin") {
    // Appending rather than assigning: g++ 12 warns falsely (-Wrestrict) on the assignment here.
    key.clear();
    key.append("admin");
  }
  return key;
}

// The keys that decide the main role, strongest first.
constexpr std::array<std::string_view, 6> kRolePrecedence = {
    "admin", "team_leader", "member", "viewer", "referral_partner", "merchant_referral_partner"};

}  // namespace

std::vector<std::string> role_keys(const records::ServerTenantUser& user) {
  std::vector<std::string> keys;
  if (!user.roles) return keys;
  for (const auto& assignment : *user.roles) {
    // Only live assignments count; the CRM writes the state in lower case, so "Active" is not one.
    if (!assignment.state.empty() && assignment.state != "active") continue;
    if (!assignment.role) continue;
    std::string key = role_key(assignment.role->name);
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

std::string main_role(const records::ServerTenantUser& user, const std::vector<std::string>& keys) {
  if (user.is_owner) return "owner";
  if (user.is_system_admin) return "system_admin";
  // The outer loop runs over the precedence, not the user's keys, so the order of assignments does
  // not matter here: viewer before team_leader still gives "team_leader".
  for (auto wanted : kRolePrecedence) {
    if (std::find(keys.begin(), keys.end(), wanted) != keys.end()) return std::string(wanted);
  }
  return keys.empty() ? std::string() : keys.front();
}

TenantUser tenant_user_from(const records::ServerTenantUser& user) {
  TenantUser out;
  out.id = user.id;
  out.email = user.email;
  out.first_name = user.first_name;
  out.last_name = user.last_name;
  out.name = user.name;
  out.roles = role_keys(user);
  out.role = main_role(user, out.roles);
  out.status = user.status;
  out.state = user.state;
  out.is_owner = user.is_owner;
  out.is_system_admin = user.is_system_admin;
  out.is_email_verified = user.is_email_verified;
  return out;
}

TenantTeam tenant_team_from(const records::Wire& wire) {
  TenantTeam out{wire.id, wire.name, {}};
  for (const auto& member : wire.users) {
    // user_id wins over id when an entry has both; an entry with neither is left out of the team.
    if (member.user_id) {
      out.member_ids.push_back(*member.user_id);
    } else if (member.id) {
      out.member_ids.push_back(*member.id);
    }
  }
  return out;
}

std::vector<DealRiskProfile> risk_profiles_from(const Json& list) {
  std::vector<DealRiskProfile> out;
  if (!list.is_array()) return out;
  for (const auto& profile : list) {
    if (!profile.is_object()) continue;
    DealRiskProfile row;
    // A profile without a usable key still gives a row, with an empty id and no category.
    if (auto key = profile.find("key");
        key != profile.end() && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      row.id = key->get<std::string>();
      row.category = row.id;
    }
    if (auto score = profile.find("scoreMin"); score != profile.end()) {
      // is_number_integer is true for unsigned values too, so the unsigned case comes first. A
      // value above the int64_t maximum would wrap negative, so it leaves the score unset.
      if (score->is_number_unsigned()) {
        if (score->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          row.overall_score = static_cast<int64_t>(score->get<uint64_t>());
        }
      } else if (score->is_number_integer()) {
        row.overall_score = score->get<int64_t>();
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace vantrel::features::account
