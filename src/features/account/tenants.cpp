/*
 * Reads and changes the workspace's people, roles, invitations and teams through the CRM. Each
 * call first gets its access from crm_access, whose refusal goes back to the caller before the
 * call's own request, then uses that access for its reads or its one change. Calls whose path
 * carries the tenant set names_tenant and take it from access->tenant. Reads unwrap the CRM's
 * envelope and answer an empty list when the data is absent; changes pass on what crm_change
 * gives.
 */
#include "features/account/tenants.hpp"

#include <optional>
#include <string_view>

#include "api/crm_relay.hpp"
#include "core/text.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::account {

namespace {

using api::CrmCaller;
using net::Method;

// Takes the list by value so callers can move it in; an absent list becomes an empty one, not a
// failure.
template <class T>
std::vector<T> or_empty(std::optional<std::vector<T>> list) {
  return list ? std::move(*list) : std::vector<T>{};
}

}  // namespace

// Gathers pages until one is short, the CRM's total is reached or the limit is hit: 20 pages asked
// for at 100 each, so about 2,000 people, while `total` may say more. A page that fails drops the
// pages already gathered and fails the whole call.
Result<TenantUserPage> tenant_users(shell::App& app) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "load the workspace's people."});
  if (!access) return std::unexpected(std::move(access.error()));
  TenantUserPage page;
  for (int64_t number = 1; number <= kPeoplePageLimit; ++number) {
    auto answer = api::crm_read<records::PagedEnvelope<records::ServerTenantUser>>(
        *access, route("users").query("page", number).query("page_size", kPeoplePageSize));
    if (!answer) return fail(std::move(answer.error().message));
    std::vector<records::ServerTenantUser> users;
    if (answer->data && answer->data->users) users = std::move(*answer->data->users);
    for (const auto& user : users) page.users.push_back(tenant_user_from(user));
    // Without a pagination object the CRM has said all it has: the count so far is the total.
    page.total = answer->pagination ? answer->pagination->total : static_cast<int64_t>(page.users.size());
    // Fewer than the 100 people asked for means the last page: a total of 250 is read as 100, 100
    // and 50.
    if (static_cast<int64_t>(users.size()) < kPeoplePageSize) break;
    // Saves an empty request when the total is an exact multiple of the page size: with 200 people
    // it stops after page 2. Without a pagination object the total equals the count, so this ends
    // the loop after that page.
    if (static_cast<int64_t>(page.users.size()) >= page.total) break;
  }
  return page;
}

Result<std::vector<records::TenantRole>> tenant_roles(shell::App& app) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "load roles.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  auto answer = api::crm_read<records::CrmEnvelope<std::vector<records::TenantRole>>>(
      *access, route("api/v1/tenants/{}/roles", access->tenant));
  if (!answer) return fail(std::move(answer.error().message));
  return or_empty(std::move(answer->data));
}

Result<std::vector<records::TenantInvitation>> tenant_invitations(shell::App& app) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "load invitations.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  auto answer = api::crm_read<records::CrmEnvelope<records::InvitationsPage<records::TenantInvitation>>>(
      *access, route("tenants/{}/users/invitations", access->tenant));
  if (!answer) return fail(std::move(answer.error().message));
  // Two layers can be absent here, the data and the list inside it; both read as no invitations.
  if (!answer->data) return std::vector<records::TenantInvitation>{};
  return or_empty(std::move(answer->data->invitations));
}

Result<std::vector<TenantTeam>> tenant_teams(shell::App& app) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "load teams."});
  if (!access) return std::unexpected(std::move(access.error()));
  auto answer = api::crm_read<records::CrmEnvelope<std::vector<records::Wire>>>(*access, route("teams"));
  if (!answer) return fail(std::move(answer.error().message));
  std::vector<TenantTeam> teams;
  for (const auto& wire : or_empty(std::move(answer->data))) teams.push_back(tenant_team_from(wire));
  return teams;
}

Result<Json> invite_tenant_users(shell::App& app, std::vector<std::string> emails, int64_t role_id,
                                 std::vector<int64_t> team_ids) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "invite someone.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  // One invitation carries exactly one role, in the CRM's plural key.
  Json body = {{"emails", emails}, {"roles", Json::array({role_id})}, {"team_ids", team_ids}};
  return api::crm_change(*access, Method::post, route("tenants/{}/users/invite", access->tenant), body);
}

Result<Json> assign_tenant_user_role(shell::App& app, int64_t user_id, int64_t role_id) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "change a role.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  // The role goes in the body when it is given, and in the path when remove_tenant_user_role takes
  // it away.
  return api::crm_change(*access, Method::post, route("tenants/{}/users/{}/roles", access->tenant, user_id),
                         Json{{"role_id", role_id}});
}

Result<Json> remove_tenant_user_role(shell::App& app, int64_t user_id, int64_t role_id) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "change a role.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  return api::crm_change(*access, Method::del,
                         route("tenants/{}/users/{}/roles/{}", access->tenant, user_id, role_id));
}

Result<Json> remove_tenant_user(shell::App& app, int64_t user_id) {
  auto access = api::crm_access(app, CrmCaller{.signed_out = "remove someone.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  return api::crm_change(*access, Method::del, route("tenants/{}/users/{}", access->tenant, user_id));
}

}  // namespace vantrel::features::account
