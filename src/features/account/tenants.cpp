#include "features/account/tenants.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "api/crm_client.hpp"
#include "api/crm_session.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::account {

namespace {

using net::Method;

inline constexpr std::string_view kWorkspaceLoading =
    "The workspace is still loading. Try again in a moment.";

// What a tenant command needs before it may send: the CRM token and, for routes that name the
// tenant, the signed-in tenant's id.
struct CrmAccess {
  std::string token;
  int64_t tenant = 0;
};

// The token comes first, so a signed-out user always reads the signed-out sentence.
Result<CrmAccess> crm_access(shell::App& app, std::string_view signed_out_ending, bool needs_tenant) {
  auto token = api::crm_access_token(app);
  if (!token) return fail(fmt::format("Signed out — sign in again to {}", signed_out_ending));
  CrmAccess access{std::move(*token), 0};
  if (needs_tenant) {
    auto tenant = api::signed_in_tenant_id(app);
    if (!tenant) return fail(std::string(kWorkspaceLoading));
    access.tenant = *tenant;
  }
  return access;
}

template <class T>
Result<T> crm_read(const CrmAccess& access, const std::string& path) {
  auto answer = api::crm_send_as<T>(api::build_crm_request(Method::get, path, access.token));
  if (!answer) return fail(api::crm_http_error_text(answer.error()));
  return std::move(*answer);
}

// A change the CRM accepted answers null (an empty answer included).
Result<Json> crm_change(const CrmAccess& access, Method method, const std::string& path,
                        const std::optional<Json>& body = std::nullopt) {
  auto request = api::build_crm_request(method, path, access.token);
  if (body) request.body = json::write(*body);
  auto answer = api::crm_send_change(std::move(request));
  if (!answer) return fail(api::crm_http_error_text(answer.error()));
  return Json(nullptr);
}

template <class T>
std::vector<T> or_empty(std::optional<std::vector<T>> list) {
  return list ? std::move(*list) : std::vector<T>{};
}

}  // namespace

Result<TenantUserPage> tenant_users(shell::App& app) {
  auto access = crm_access(app, "load the workspace's people.", false);
  if (!access) return fail(std::move(access.error().message));
  TenantUserPage page;
  for (int64_t number = 1; number <= kPeoplePageLimit; ++number) {
    auto answer = crm_read<records::PagedEnvelope<records::ServerTenantUser>>(
        *access, fmt::format("users?page={}&page_size={}", number, kPeoplePageSize));
    if (!answer) return fail(std::move(answer.error().message));
    std::vector<records::ServerTenantUser> users;
    if (answer->data && answer->data->users) users = std::move(*answer->data->users);
    for (const auto& user : users) page.users.push_back(tenant_user_from(user));
    // Without a pagination object the CRM has said all it has: the count so far is the total.
    page.total = answer->pagination ? answer->pagination->total : static_cast<int64_t>(page.users.size());
    if (static_cast<int64_t>(users.size()) < kPeoplePageSize) break;
    if (static_cast<int64_t>(page.users.size()) >= page.total) break;
  }
  return page;
}

Result<std::vector<records::TenantRole>> tenant_roles(shell::App& app) {
  auto access = crm_access(app, "load roles.", true);
  if (!access) return fail(std::move(access.error().message));
  auto answer = crm_read<records::CrmEnvelope<std::vector<records::TenantRole>>>(
      *access, fmt::format("api/v1/tenants/{}/roles", access->tenant));
  if (!answer) return fail(std::move(answer.error().message));
  return or_empty(std::move(answer->data));
}

Result<std::vector<records::TenantInvitation>> tenant_invitations(shell::App& app) {
  auto access = crm_access(app, "load invitations.", true);
  if (!access) return fail(std::move(access.error().message));
  auto answer = crm_read<records::CrmEnvelope<records::InvitationsPage<records::TenantInvitation>>>(
      *access, fmt::format("tenants/{}/users/invitations", access->tenant));
  if (!answer) return fail(std::move(answer.error().message));
  if (!answer->data) return std::vector<records::TenantInvitation>{};
  return or_empty(std::move(answer->data->invitations));
}

Result<std::vector<TenantTeam>> tenant_teams(shell::App& app) {
  auto access = crm_access(app, "load teams.", false);
  if (!access) return fail(std::move(access.error().message));
  auto answer = crm_read<records::CrmEnvelope<std::vector<records::Wire>>>(*access, "teams");
  if (!answer) return fail(std::move(answer.error().message));
  std::vector<TenantTeam> teams;
  for (const auto& wire : or_empty(std::move(answer->data))) teams.push_back(tenant_team_from(wire));
  return teams;
}

Result<Json> invite_tenant_users(shell::App& app, std::vector<std::string> emails, int64_t role_id,
                                 std::vector<int64_t> team_ids) {
  auto access = crm_access(app, "invite someone.", true);
  if (!access) return fail(std::move(access.error().message));
  // One invitation carries exactly one role, in the CRM's plural key.
  Json body = {{"emails", emails}, {"roles", Json::array({role_id})}, {"team_ids", team_ids}};
  return crm_change(*access, Method::post, fmt::format("tenants/{}/users/invite", access->tenant), body);
}

Result<Json> assign_tenant_user_role(shell::App& app, int64_t user_id, int64_t role_id) {
  auto access = crm_access(app, "change a role.", true);
  if (!access) return fail(std::move(access.error().message));
  return crm_change(*access, Method::post, fmt::format("tenants/{}/users/{}/roles", access->tenant, user_id),
                    Json{{"role_id", role_id}});
}

Result<Json> remove_tenant_user_role(shell::App& app, int64_t user_id, int64_t role_id) {
  auto access = crm_access(app, "change a role.", true);
  if (!access) return fail(std::move(access.error().message));
  return crm_change(*access, Method::del,
                    fmt::format("tenants/{}/users/{}/roles/{}", access->tenant, user_id, role_id));
}

Result<Json> remove_tenant_user(shell::App& app, int64_t user_id) {
  auto access = crm_access(app, "remove someone.", true);
  if (!access) return fail(std::move(access.error().message));
  return crm_change(*access, Method::del, fmt::format("tenants/{}/users/{}", access->tenant, user_id));
}

}  // namespace vantrel::features::account
