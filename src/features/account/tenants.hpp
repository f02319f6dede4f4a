#pragma once

// The workspace's people, roles, invitations and teams, kept by the CRM API, and the changes to who
// belongs to the workspace with which role.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/account/records.hpp"
#include "records/crm_records.hpp"
#include "shell/app.hpp"

namespace vantrel::features::account {

inline constexpr int64_t kPeoplePageSize = 100;
inline constexpr int64_t kPeoplePageLimit = 20;

Result<TenantUserPage> tenant_users(shell::App& app);
Result<std::vector<records::TenantRole>> tenant_roles(shell::App& app);
Result<std::vector<records::TenantInvitation>> tenant_invitations(shell::App& app);
Result<std::vector<TenantTeam>> tenant_teams(shell::App& app);

Result<Json> invite_tenant_users(shell::App& app, std::vector<std::string> emails, int64_t role_id,
                                 std::vector<int64_t> team_ids);
Result<Json> assign_tenant_user_role(shell::App& app, int64_t user_id, int64_t role_id);
Result<Json> remove_tenant_user_role(shell::App& app, int64_t user_id, int64_t role_id);
Result<Json> remove_tenant_user(shell::App& app, int64_t user_id);

}  // namespace vantrel::features::account
