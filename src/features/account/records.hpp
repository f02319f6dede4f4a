#pragma once

// The records the account area writes for the interface: the workspace's people and teams as the
// interface lists them, and the risk profiles of the offer dialog. Read from the CRM's and the app
// service's answers, never sent back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "records/crm_records.hpp"
#include "records/engine.hpp"

namespace vantrel::features::account {

// One person of the workspace. Every key is always written.
struct TenantUser {
  int64_t id = 0;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string name;
  std::string role;
  std::vector<std::string> roles;
  std::string status;
  std::string state;
  bool is_owner = false;
  bool is_system_admin = false;
  bool is_email_verified = false;
  friend bool operator==(const TenantUser&, const TenantUser&) = default;
};
VANTREL_RECORD(TenantUser, "TenantUser", field("id", &R::id), field("email", &R::email),
               field("first_name", &R::first_name), field("last_name", &R::last_name),
               field("name", &R::name), field("role", &R::role), field("roles", &R::roles),
               field("status", &R::status), field("state", &R::state), field("is_owner", &R::is_owner),
               field("is_system_admin", &R::is_system_admin),
               field("is_email_verified", &R::is_email_verified))

// The people list: `total` is the CRM's count, which may exceed the people gathered.
struct TenantUserPage {
  std::vector<TenantUser> users;
  int64_t total = 0;
};
VANTREL_RECORD(TenantUserPage, "TenantUserPage", field("users", &R::users), field("total", &R::total))

// One team; `memberIds` is camel case on purpose, it is the interface's own key.
struct TenantTeam {
  int64_t id = 0;
  std::string name;
  std::vector<int64_t> member_ids;
};
VANTREL_RECORD(TenantTeam, "TenantTeam", field("id", &R::id), field("name", &R::name),
               field("memberIds", &R::member_ids))

// One risk profile as the offer dialog shows it.
struct DealRiskProfile {
  std::string id;
  std::optional<int64_t> overall_score;
  std::optional<std::string> category;
  std::optional<std::string> created_at;  // the platform's profiles carry no date the dialog can use
};
VANTREL_RECORD(DealRiskProfile, "DealRiskProfile", field("id", &R::id),
               field("overallScore", &R::overall_score), field("category", &R::category),
               field("createdAt", &R::created_at))

// The role keys of a user's active assignments: each role name trimmed, lower-cased (full Unicode),
// spaces made underscores, "tenant_admin" read as "admin"; empty keys dropped, duplicates kept.
std::vector<std::string> role_keys(const records::ServerTenantUser& user);
// "owner", "system_admin", the first of the known keys by precedence, else the first key, else "".
std::string main_role(const records::ServerTenantUser& user, const std::vector<std::string>& keys);
TenantUser tenant_user_from(const records::ServerTenantUser& user);
TenantTeam tenant_team_from(const records::Wire& wire);

// The profiles of a risk-profile list: non-objects skipped, anything but a list read as none.
std::vector<DealRiskProfile> risk_profiles_from(const Json& list);

}  // namespace vantrel::features::account
