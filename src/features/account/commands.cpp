/*
 * Defines the account commands of the app and registers them, with others declared in the included
 * headers, in the shell's command table. Most handlers here do one thing: build a route, add a
 * JSON body where one is needed, and hand both to relay or confirm with the App. The agreement and
 * KYC writes go through write_then_readiness instead, which follows the write with a second
 * request. test_board_api_key stands apart, sending its own request without the App. The handlers
 * sit in an unnamed namespace, so other files reach them through register_commands and the names
 * it gives them.
 */
#include "features/account/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/app_session.hpp"
#include "api/client_errors.hpp"
#include "api/relay.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "features/account/consent.hpp"
#include "features/account/group_rows.hpp"
#include "features/account/records.hpp"
#include "features/account/sign_in.hpp"
#include "features/account/tenants.hpp"

namespace vantrel::features::account {

namespace {

using api::confirm;
using api::Method;
using api::relay;
using shell::App;
using text::only_word_chars;

// --- Readiness -----------------------------------------------------------------------------------

Result<Json> workspace_readiness(App& app) {
  // Shared by the app_workspace_readiness command and write_then_readiness, so a write answers in
  // the same form as a plain read.
  return relay(app, Method::get, route("v1/workspace/readiness"));
}

// A write, then the workspace's readiness as it stands after it; the write's own answer is dropped.
// Readiness is read only once the write has succeeded.
Result<Json> write_then_readiness(App& app, Method method, const Route& route, Json body) {
  // Two requests, not one transaction: if the second fails, the caller gets an error although the
  // write went through. An error from here therefore does not prove that nothing was saved. The
  // parameter named route hides the route() function in this body, so callers build the route.
  if (auto written = relay(app, method, route, std::move(body)); !written) return written;
  return workspace_readiness(app);
}

// --- Onboarding, agreements, KYC, profile ----------------------------------------------------------

api::PassedOn app_save_onboarding_step(App& app, std::string step, Json answers) {
  // The step's name travels in the body beside the answers, so every step is saved through the
  // same route.
  return relay(app, Method::put, route("v1/me/onboarding"), Json{{"step", step}, {"answers", answers}});
}
Result<Json> complete_onboarding(App& app) {
  // Finishing is a request of its own and carries no answers; they have to be saved through
  // app_save_onboarding_step.
  return confirm(app, Method::post, route("v1/me/onboarding/complete"));
}
Result<Json> app_workspace_readiness(App& app) {
  return workspace_readiness(app);
}
api::PassedOn app_agreement(std::string kind, App& app) {
  // kind is put into the path through route_key, as definition keys are further down, while record
  // ids go through route_id.
  return relay(app, Method::get, route("v1/workspace/agreements/{}", route_key("agreement", kind)));
}
Result<Json> app_sign_msa(std::string signer_name, std::string signer_title,
                          std::optional<bool> authority_attested, App& app) {
  // Only an explicit false withholds the attestation.
  Json body = {{"authorityAttested", authority_attested.value_or(true)},
               {"signerName", signer_name},
               {"signerTitle", signer_title}};
  // A missing attestation is sent as true, so the body holds authorityAttested in every case. The
  // caller gets the workspace's readiness back, not the signed agreement.
  return write_then_readiness(app, Method::post, route("v1/workspace/agreements/msa/sign"), std::move(body));
}
Result<Json> app_save_kyc(Json fields, App& app) {
  // Saving and submitting differ in both verb and path: PUT on the KYC record here, POST on its
  // submit route below. The fields are passed on unchanged.
  return write_then_readiness(app, Method::put, route("v1/workspace/kyc"), std::move(fields));
}
Result<Json> app_submit_kyc(Json fields, App& app) {
  // Submitting sends the fields given to it and does not rely on an earlier app_save_kyc call to
  // supply them.
  return write_then_readiness(app, Method::post, route("v1/workspace/kyc/submit"), std::move(fields));
}
api::PassedOn app_update_profile(App& app, Json patch) {
  // The patch is forwarded as it came; which fields may change is not decided here.
  return relay(app, Method::patch, route("v1/me/profile"), std::move(patch));
}

// --- Delegation, connections, storage accounts ---------------------------------------------------

api::PassedOn app_delegations(App& app) {
  return relay(app, Method::get, route("v1/workspace/delegation"));
}
api::PassedOn app_connect_delegation(App& app, Json input) {
  // Sent as a PUT to the same route that app_delegations reads, with the input as the whole body.
  return relay(app, Method::put, route("v1/workspace/delegation"), std::move(input));
}
api::PassedOn app_sync_delegation(App& app, std::string provider) {
  // The provider goes in the body here, while app_disconnect_delegation below puts it in the query
  // string.
  return relay(app, Method::post, route("v1/workspace/delegation/sync"), Json{{"provider", provider}});
}
api::PassedOn app_disconnect_delegation(App& app, std::string provider) {
  // The route names no single delegation, so the provider in the query is what tells the service
  // which one to drop. The result comes from relay, where the connection and storage account
  // removals use confirm.
  return relay(app, Method::del, route("v1/workspace/delegation").query("provider", provider));
}
api::PassedOn app_list_connections(App& app) {
  return relay(app, Method::get, route("v1/connections"));
}
Result<Json> app_remove_connection(App& app, std::string id) {
  // This one asks for the session before the base address: signed out with no address configured, it
  // answers the sign-in sentence where the other relays answer the configuration one.
  if (!api::holds_app_session(app)) return fail(std::string(api::kSignedOut));
  return confirm(app, Method::del, route("v1/connections/{}", route_id("connection", id)));
}
api::PassedOn app_list_storage_accounts(App& app) {
  return relay(app, Method::get, route("v1/storage-accounts"));
}
api::PassedOn app_connect_storage_account(App& app, std::string provider, std::string connection_id,
                                          std::string label, std::string root_folder_id) {
  // The keys of this body are in snake case, unlike the camel case of most bodies in this file and
  // of the argument names in the command table ("connectionId" there, "connection_id" here). All
  // four are sent, even when a string is empty. The parameters are all strings, so swapping two of
  // them would still compile.
  Json body = {{"connection_id", connection_id},
               {"label", label},
               {"provider", provider},
               {"root_folder_id", root_folder_id}};
  return relay(app, Method::post, route("v1/storage-accounts"), std::move(body));
}
Result<Json> app_disconnect_storage_account(App& app, std::string id) {
  return confirm(app, Method::del, route("v1/storage-accounts/{}", route_id("storage account", id)));
}

// --- API keys ------------------------------------------------------------------------------------

Json new_key_body(const std::string& name, const std::vector<std::string>& scopes) {
  // The part common to the workspace, board and definition key requests. Both fields are written
  // each time, so an empty scope list is still sent as scopes.
  return Json{{"name", name}, {"scopes", scopes}};
}

api::PassedOn workspace_api_keys(App& app) {
  return relay(app, Method::get, route("v1/workspace/api-keys"));
}
api::PassedOn create_workspace_api_key(App& app, std::string name, std::vector<std::string> scopes,
                                       std::string target_kind, std::string target_id) {
  // A workspace key also says what it is for. Board and definition keys need no target fields,
  // because their route already names the board or definition.
  Json body = new_key_body(name, scopes);
  body["targetId"] = target_id;
  body["targetKind"] = target_kind;
  return relay(app, Method::post, route("v1/workspace/api-keys"), std::move(body));
}
api::PassedOn rotate_workspace_api_key(App& app, std::string key_id) {
  // Passes an explicit empty JSON object as the body, where other posts without content, such as
  // app_recheck_workspace_domain, pass no body at all.
  return relay(app, Method::post, route("v1/workspace/api-keys/{}/rotate", route_id("API key", key_id)),
               Json::object());
}
Result<Json> revoke_workspace_api_key(App& app, std::string key_id) {
  // Revoking goes through confirm, as it does for board and definition keys, while listing,
  // creating and rotating return what relay gives.
  return confirm(app, Method::del, route("v1/workspace/api-keys/{}", route_id("API key", key_id)));
}
api::PassedOn board_api_keys(App& app, std::string board_id) {
  return relay(app, Method::get, route("v1/boards/{}/api-keys", route_id("board", board_id)));
}
api::PassedOn create_board_api_key(App& app, std::string board_id, std::string name,
                                   std::vector<std::string> scopes) {
  // The board is named only in the path; the body is the same one a definition key gets.
  return relay(app, Method::post, route("v1/boards/{}/api-keys", route_id("board", board_id)),
               new_key_body(name, scopes));
}
Result<Json> revoke_board_api_key(App& app, std::string board_id, std::string key_id) {
  // Placeholders are filled from left to right, the board first and then the key. Both ids are
  // plain strings, so the compiler will not notice if they are swapped.
  return confirm(app, Method::del,
                 route("v1/boards/{}/api-keys/{}", route_id("board", board_id), route_id("API key", key_id)));
}
api::PassedOn board_api_key_usage(App& app, std::string board_id, std::string key_id) {
  return relay(
      app, Method::get,
      route("v1/boards/{}/api-keys/{}/usage", route_id("board", board_id), route_id("API key", key_id)));
}
api::PassedOn definition_api_keys(App& app, std::string key) {
  // In the definition commands, key is the definition's own key and goes through route_key; key_id
  // is the API key's id and goes through route_id.
  return relay(app, Method::get, route("v1/definitions/{}/api-keys", route_key("definition", key)));
}
api::PassedOn create_definition_api_key(App& app, std::string key, std::string name,
                                        std::vector<std::string> scopes) {
  return relay(app, Method::post, route("v1/definitions/{}/api-keys", route_key("definition", key)),
               new_key_body(name, scopes));
}
Result<Json> revoke_definition_api_key(App& app, std::string key, std::string key_id) {
  return confirm(
      app, Method::del,
      route("v1/definitions/{}/api-keys/{}", route_key("definition", key), route_id("API key", key_id)));
}
api::PassedOn definition_api_key_usage(App& app, std::string key, std::string key_id) {
  // The same usage read as board_api_key_usage, with the definition's key in place of the board
  // id.
  return relay(app, Method::get,
               route("v1/definitions/{}/api-keys/{}/usage", route_key("definition", key),
                     route_id("API key", key_id)));
}

// Tries a board key's secret as the bearer of the board ingest read. Nothing of the signed-in user
// goes with it: no session token, no refresh, no sign-out when the key is refused.
Result<Json> test_board_api_key(std::string secret) {
  // Refused before anything is sent: a blank secret would go out as a bare "Bearer ".
  if (text::trim_white_space(secret).empty()) return fail("That API key secret is empty.");
  // Control characters such as CR and LF have no place in a header value. Taking each byte as
  // unsigned char matters: where char is signed, bytes from 0x80 up would be negative and fail the
  // "< 0x20" test, while here they pass. The secret is sent as given; the trimming above serves
  // only the blank check.
  if (std::any_of(secret.begin(), secret.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    return fail("That API key secret holds characters a key cannot have.");
  // Looked up after the secret has been checked, so a blank secret is reported as such even when
  // no base address is configured.
  const auto base = context::app_api_base_url();
  if (!base) return fail(std::string(context::kNotConfigured));
  // A route can carry an error from its building, which shows only when text() is read. relay and
  // confirm take the Route itself; this function needs the text, so it has to check for that
  // error.
  auto path = route("v1/ingest/board").query("rows", false).query("limit", 1).text();
  if (!path) return fail(std::move(path.error().message));
  // Uses the request builder directly instead of relay, with the secret in the place of the token.
  // Of a failure only the message is passed on; on success the service's answer is returned whole.
  auto answer = api::send_app_request<Json>(api::build_app_request(*base, Method::get, *path, secret));
  if (!answer) return fail(std::move(answer.error().message));
  return std::move(*answer);
}

// --- E-mail domains and inbound addresses --------------------------------------------------------

api::PassedOn app_workspace_domains(App& app) {
  return relay(app, Method::get, route("v1/workspace/domains"));
}
api::PassedOn app_add_workspace_domain(App& app, std::string domain) {
  return relay(app, Method::post, route("v1/workspace/domains"), Json{{"domain", domain}});
}
api::PassedOn app_recheck_workspace_domain(App& app, std::string id) {
  // Posts without a body: the id in the path is all the request says.
  return relay(app, Method::post, route("v1/workspace/domains/{}/recheck", route_id("domain", id)));
}
Result<Json> app_delete_workspace_domain(App& app, std::string id) {
  return confirm(app, Method::del, route("v1/workspace/domains/{}", route_id("domain", id)));
}
api::PassedOn app_inbound_addresses(App& app, std::string domain_id) {
  // The id here is the domain's, not that of an inbound address.
  return relay(app, Method::get, route("v1/workspace/domains/{}/inbound", route_id("domain", domain_id)));
}
api::PassedOn app_add_inbound_address(App& app, std::string domain_id, std::string local_part,
                                      Json routes_to) {
  // The address is created under its domain, and only the local part is sent, since the path
  // already names the domain. routes_to is JSON passed on unchanged.
  return relay(app, Method::post, route("v1/workspace/domains/{}/inbound", route_id("domain", domain_id)),
               Json{{"localPart", local_part}, {"routesTo", routes_to}});
}
api::PassedOn app_update_inbound_address(App& app, std::string id, Json patch) {
  // Once created, an address is reached by its own id, so updating and deleting need no domain id.
  return relay(app, Method::patch, route("v1/workspace/inbound/{}", route_id("inbound address", id)),
               std::move(patch));
}
Result<Json> app_delete_inbound_address(App& app, std::string id) {
  return confirm(app, Method::del, route("v1/workspace/inbound/{}", route_id("inbound address", id)));
}

// --- Rep thread, members -------------------------------------------------------------------------

api::PassedOn app_rep_thread(App& app, std::optional<uint32_t> limit) {
  // The limit is sent in every case, as 100 when the caller gives none. The task list below has no
  // such default.
  return relay(app, Method::get, route("v1/workspace/rep/thread").query("limit", limit.value_or(100)));
}
api::PassedOn app_post_to_rep(App& app, std::string body) {
  return relay(app, Method::post, route("v1/workspace/rep/thread/messages"), Json{{"body", body}});
}
api::PassedOn app_remove_member(App& app, std::string account_id) {
  // Unlike most removals in this file, this one and the team removal below return relay's result
  // instead of going through confirm.
  return relay(app, Method::del, route("v1/workspace/members/{}", route_id("account", account_id)));
}
api::PassedOn app_remove_team_member(App& app, std::string team_id, std::string account_id) {
  // Takes the person out of one team. Removal from the workspace is app_remove_member's route,
  // which names no team.
  return relay(
      app, Method::del,
      route("v1/workspace/teams/{}/members/{}", route_id("team", team_id), route_id("account", account_id)));
}

// --- Tasks ---------------------------------------------------------------------------------------

// "v1/tasks" with its filters in the order status, limit, entityRef; the bare route without any.
Route task_list_route(const std::optional<std::string>& status, std::optional<int64_t> limit,
                      const std::optional<std::string>& entity_ref) {
  Route out = route("v1/tasks");
  // query() changes the route in place, so the order of these calls is the order of the filters in
  // the address.
  out.query("status", only_word_chars(status));
  out.query("limit", limit);
  // An empty reference counts as none and adds no filter. The reference is passed as given,
  // without the only_word_chars step that status goes through.
  if (entity_ref && !entity_ref->empty()) out.query("entityRef", *entity_ref);
  return out;
}

api::PassedOn app_list_tasks(App& app, std::optional<std::string> status, std::optional<int64_t> limit,
                             std::optional<std::string> entity_ref) {
  return relay(app, Method::get, task_list_route(status, limit, entity_ref));
}
api::PassedOn app_complete_task(App& app, int64_t id) {
  // Task ids are integers and go straight into the path, without the route_id step used for string
  // ids.
  return relay(app, Method::post, route("v1/tasks/{}/complete", id));
}
api::PassedOn app_list_task_comments(App& app, int64_t id) {
  return relay(app, Method::get, route("v1/tasks/{}/comments", id));
}

// --- Message lists -------------------------------------------------------------------------------

api::PassedOn app_list_message_placeholders(App& app) {
  return relay(app, Method::get, route("v1/message-placeholders"));
}
api::PassedOn app_list_message_templates(App& app, std::optional<std::string> channel,
                                         std::optional<bool> active_only) {
  Route templates = route("v1/message-templates");
  templates.query("channel", only_word_chars(channel));
  // Sent only when true, so false and a missing value produce the same request.
  if (active_only.value_or(false)) templates.query("activeOnly", true);
  return relay(app, Method::get, templates);
}

// --- Risk profiles -------------------------------------------------------------------------------

// The deal the dialog is for does not narrow the list: every deal is offered the workspace's profiles.
Result<std::vector<DealRiskProfile>> list_deal_risk_profiles(App& app) {
  // Takes no deal id, so no caller can ask for one deal's profiles through this command.
  auto answer = relay(app, Method::get, route("v1/risk-profiles"));
  // The error has to be handled before the answer is dereferenced below. Only its message is
  // carried over, because this function returns a different result type.
  if (!answer) return fail(std::move(answer.error().message));
  // The one relayed read here that is turned into typed records: the answer is moved through
  // take_data and then risk_profiles_from, so it must not be used afterwards.
  return risk_profiles_from(api::take_data(std::move(*answer)));
}

}  // namespace

// Each entry ties a command name to its handler and lists the argument names. For the handlers
// defined above, that list follows the order of the C++ parameters, with "app" at the position of
// App&: first in most, last in app_sign_msa and the KYC commands. When a handler's parameters are
// reordered, its list must change with them. Callers know the names as strings, so the compiler
// does not catch a renamed command that is still called by its old name.
void register_commands(shell::CommandTable& t) {
  t.async("sign_in", sign_in, {"email", "password", "app"});
  // The only entry registered with sync; all the others use async.
  t.sync("sign_out", api::sign_out, {"app"});
  t.async("refresh_account", refresh_account, {"app"});
  t.async("app_me", app_me, {"app"});
  t.async("google_sign_in", google_sign_in, {"app", "provider"});
  t.async("app_oauth_sign_in", app_oauth_sign_in, {"app", "provider"});
  t.async("app_connect_provider", app_connect_provider, {"app", "provider"});
  t.async("app_start_microsoft_delegation", app_start_microsoft_delegation, {"app"});

  t.async("app_save_onboarding_step", app_save_onboarding_step, {"app", "step", "answers"});
  t.async("complete_onboarding", complete_onboarding, {"app"});
  t.async("app_workspace_readiness", app_workspace_readiness, {"app"});
  t.async("app_agreement", app_agreement, {"kind", "app"});
  t.async("app_sign_msa", app_sign_msa, {"signerName", "signerTitle", "authorityAttested", "app"});
  t.async("app_save_kyc", app_save_kyc, {"fields", "app"});
  t.async("app_submit_kyc", app_submit_kyc, {"fields", "app"});
  t.async("app_update_profile", app_update_profile, {"app", "patch"});
  t.async("app_change_password", app_change_password, {"app", "current", "next"});

  t.async("tenant_users", tenant_users, {"app"});
  t.async("tenant_roles", tenant_roles, {"app"});
  t.async("tenant_invitations", tenant_invitations, {"app"});
  t.async("tenant_teams", tenant_teams, {"app"});
  t.async("invite_tenant_users", invite_tenant_users, {"app", "emails", "roleId", "teamIds"});
  t.async("assign_tenant_user_role", assign_tenant_user_role, {"app", "userId", "roleId"});
  t.async("remove_tenant_user_role", remove_tenant_user_role, {"app", "userId", "roleId"});
  t.async("remove_tenant_user", remove_tenant_user, {"app", "userId"});

  t.async("app_delegations", app_delegations, {"app"});
  t.async("app_connect_delegation", app_connect_delegation, {"app", "input"});
  t.async("app_sync_delegation", app_sync_delegation, {"app", "provider"});
  t.async("app_disconnect_delegation", app_disconnect_delegation, {"app", "provider"});
  t.async("app_list_connections", app_list_connections, {"app"});
  t.async("app_remove_connection", app_remove_connection, {"app", "id"});
  t.async("app_list_storage_accounts", app_list_storage_accounts, {"app"});
  // These are the names callers use; the handler writes the snake case keys of the request body
  // itself.
  t.async("app_connect_storage_account", app_connect_storage_account,
          {"app", "provider", "connectionId", "label", "rootFolderId"});
  t.async("app_disconnect_storage_account", app_disconnect_storage_account, {"app", "id"});

  t.async("workspace_api_keys", workspace_api_keys, {"app"});
  t.async("create_workspace_api_key", create_workspace_api_key,
          {"app", "name", "scopes", "targetKind", "targetId"});
  t.async("rotate_workspace_api_key", rotate_workspace_api_key, {"app", "keyId"});
  t.async("revoke_workspace_api_key", revoke_workspace_api_key, {"app", "keyId"});
  t.async("board_api_keys", board_api_keys, {"app", "boardId"});
  t.async("create_board_api_key", create_board_api_key, {"app", "boardId", "name", "scopes"});
  t.async("revoke_board_api_key", revoke_board_api_key, {"app", "boardId", "keyId"});
  t.async("board_api_key_usage", board_api_key_usage, {"app", "boardId", "keyId"});
  t.async("definition_api_keys", definition_api_keys, {"app", "key"});
  t.async("create_definition_api_key", create_definition_api_key, {"app", "key", "name", "scopes"});
  t.async("revoke_definition_api_key", revoke_definition_api_key, {"app", "key", "keyId"});
  t.async("definition_api_key_usage", definition_api_key_usage, {"app", "key", "keyId"});
  // No "app" in the list, because the handler takes none: the secret is its only input.
  t.async("test_board_api_key", test_board_api_key, {"secret"});

  t.async("app_workspace_domains", app_workspace_domains, {"app"});
  t.async("app_add_workspace_domain", app_add_workspace_domain, {"app", "domain"});
  t.async("app_recheck_workspace_domain", app_recheck_workspace_domain, {"app", "id"});
  t.async("app_delete_workspace_domain", app_delete_workspace_domain, {"app", "id"});
  t.async("app_inbound_addresses", app_inbound_addresses, {"app", "domainId"});
  t.async("app_add_inbound_address", app_add_inbound_address, {"app", "domainId", "localPart", "routesTo"});
  t.async("app_update_inbound_address", app_update_inbound_address, {"app", "id", "patch"});
  t.async("app_delete_inbound_address", app_delete_inbound_address, {"app", "id"});

  t.async("app_rep_thread", app_rep_thread, {"app", "limit"});
  t.async("app_post_to_rep", app_post_to_rep, {"app", "body"});

  t.async("app_list_tasks", app_list_tasks, {"app", "status", "limit", "entityRef"});
  t.async("app_complete_task", app_complete_task, {"app", "id"});
  t.async("app_list_task_comments", app_list_task_comments, {"app", "id"});
  // The handler is not defined above, so check its parameter order at its declaration before
  // changing this list.
  t.async("app_remove_definition_group_rows", app_remove_definition_group_rows,
          {"app", "key", "groupId", "ids"});
  t.async("app_remove_member", app_remove_member, {"app", "accountId"});
  t.async("app_remove_team_member", app_remove_team_member, {"app", "teamId", "accountId"});

  t.async("app_list_message_placeholders", app_list_message_placeholders, {"app"});
  t.async("app_list_message_templates", app_list_message_templates, {"app", "channel", "activeOnly"});
  t.async("list_deal_risk_profiles", list_deal_risk_profiles, {"app"});

  // The interface's own faults, reported to the platform for the signed-in account.
  t.async("report_client_error", api::report_client_error, {"app", "report"});
}

}  // namespace vantrel::features::account
