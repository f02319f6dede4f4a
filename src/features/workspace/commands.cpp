/*
 * Registers the workspace administration commands and holds the bodies of the thinner ones. Such a
 * body builds a route and, where needed, a JSON body, hands them to one platform call and returns
 * its answer. The CRM team commands first ask for CRM access and stop with its error when there is
 * none, and the directory sync and invite commands edit the answer before returning it. The bodies
 * keep nothing between calls. The table at the end also ties in commands whose bodies come from
 * the other headers of this area.
 */
#include "features/workspace/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/crm_relay.hpp"
#include "api/relay.hpp"
#include "features/workspace/google_workbook.hpp"
#include "features/workspace/integrations.hpp"
#include "features/workspace/invites.hpp"
#include "features/workspace/notifications.hpp"
#include "features/workspace/queue_tabs.hpp"
#include "features/workspace/settings.hpp"
#include "features/workspace/webhooks.hpp"

namespace vantrel::features::workspace {

namespace {

using api::Method;
using api::relay;
using api::relay_data;
using shell::App;

// --- Assistant memories and the caller script template ------------------------------------------

api::PassedOn ulo_memories(App& app) {
  return relay_data(app, Method::get, route("v1/ulo/memories"));
}
api::PassedOn caller_script_template(App& app) {
  return relay_data(app, Method::get, route("v1/me/script-template"));
}

// Only the four members the platform keeps are sent; ids, timestamps and the like are dropped.
api::PassedOn save_caller_script_template(Json input, App& app) {
  // A value that is not an object gets its own sentence, apart from the one about missing steps
  // below.
  if (!input.is_object()) return fail("The script template did not survive the trip to the shell.");
  auto spine = input.find("spine");
  // A missing `spine`, one that is not an array and an empty array all end here, before any
  // request, so a script without steps is not sent as a replacement for the stored one.
  if (spine == input.end() || !spine->is_array() || spine->empty()) {
    return fail("A script needs its steps — load the template before saving it.");
  }
  // `branches` is sent even when the input lacks it, as an empty array. When the input has it, its
  // value goes on as it came, null included.
  Json body = {{"spine", *spine}, {"branches", Json::array()}};
  if (auto branches = input.find("branches"); branches != input.end()) body["branches"] = *branches;
  // Null counts as absent for these two, so neither is sent as null. Example: {"spine": ["a"],
  // "tone": null, "id": 7} goes out as {"spine": ["a"], "branches": []}.
  for (const char* optional : {"brief", "tone"}) {
    if (auto it = input.find(optional); it != input.end() && !it->is_null()) body[optional] = *it;
  }
  return relay_data(app, Method::put, route("v1/me/script-template"), std::move(body));
}

// --- Members and invitations ---------------------------------------------------------------------

api::PassedOn app_workspace_members(App& app) {
  return relay(app, Method::get, route("v1/workspace/members"));
}
api::PassedOn app_set_member_role(App& app, std::string account_id, std::string role) {
  return relay(app, Method::patch, route("v1/workspace/members/{}", route_id("account", account_id)),
               Json{{"role", role}});
}
// Pausing and resuming are two endpoints, not a flag in a body: `paused` only picks the last path
// segment, and the POST carries no body.
api::PassedOn app_set_member_paused(App& app, std::string account_id, bool paused) {
  const RouteValue account = route_id("account", account_id);
  return relay(app, Method::post,
               paused ? route("v1/workspace/members/{}/pause", account)
                      : route("v1/workspace/members/{}/resume", account));
}
api::PassedOn app_workspace_invites(App& app) {
  return relay(app, Method::get, route("v1/workspace/invites"));
}

// --- Workspace teams -----------------------------------------------------------------------------

api::PassedOn app_team_scope(App& app) {
  return relay(app, Method::get, route("v1/workspace/team-scope"));
}
api::PassedOn app_workspace_teams(App& app) {
  return relay(app, Method::get, route("v1/workspace/teams"));
}
// The lead is a plain text here, so it is sent even when empty. In app_update_team an absent lead
// is left out instead.
api::PassedOn app_create_team(App& app, std::string name, std::string lead_account_id) {
  return relay(app, Method::post, route("v1/workspace/teams"),
               Json{{"leadAccountId", lead_account_id}, {"name", name}});
}
// Only the given members are sent; an empty text is a value (no lead, or back to the top).
api::PassedOn app_update_team(App& app, std::string team_id, std::optional<std::string> name,
                              std::optional<std::string> lead_account_id,
                              std::optional<std::string> parent_team_id) {
  // Started as an object, so a call that gives no member still sends {} and not null. Example: no
  // name, a lead of "" and no parent sends {"leadAccountId": ""}.
  Json body = Json::object();
  if (name) body["name"] = *name;
  if (lead_account_id) body["leadAccountId"] = *lead_account_id;
  if (parent_team_id) body["parentTeamId"] = *parent_team_id;
  return relay(app, Method::patch, route("v1/workspace/teams/{}", route_id("team", team_id)), std::move(body));
}
// Both ids stand in the path, so the PUT has no body.
api::PassedOn app_add_team_member(App& app, std::string team_id, std::string account_id) {
  return relay(app, Method::put,
               route("v1/workspace/teams/{}/members/{}", route_id("team", team_id), route_id("account", account_id)));
}

// --- CRM tenant teams ----------------------------------------------------------------------------

Result<Json> create_team(App& app, std::string name, std::string description) {
  // Access has to come first because the change below is made through it. Without access its error
  // is returned and no change is sent.
  auto access = api::crm_access(app, {.signed_out = "create a team."});
  if (!access) return std::unexpected(std::move(access.error()));
  // CRM routes have no "v1/" in front, unlike the platform routes given to `relay`.
  return api::crm_change(*access, Method::post, route("teams"),
                         Json{{"description", description}, {"name", name}});
}
Result<Json> set_team_membership(App& app, int64_t team_id, std::vector<int64_t> user_ids, bool member) {
  auto access = api::crm_access(app, {.signed_out = "change a team."});
  if (!access) return std::unexpected(std::move(access.error()));
  // Adding and removing share one route, and only the verb tells them apart: POST adds, DELETE
  // removes. The ids travel in the body both ways. The team id is already a number, so it goes
  // into the route without `route_id`.
  return api::crm_change(*access, member ? Method::post : Method::del, route("teams/{}/users", team_id),
                         Json{{"user_ids", user_ids}});
}

// --- Disclosure states and the execution profile -------------------------------------------------

api::PassedOn app_disclosure_states(App& app) {
  return relay(app, Method::get, route("v1/workspace/disclosure-states"));
}
api::PassedOn app_save_disclosure_states(App& app, Json states) {
  // The value is wrapped under `states` whatever its type; its shape is not looked at here.
  Json body = Json::object();
  body["states"] = std::move(states);
  return relay(app, Method::put, route("v1/workspace/disclosure-states"), std::move(body));
}
api::PassedOn app_execution_profile(App& app) {
  return relay(app, Method::get, route("v1/workspace/execution-profile"));
}
// All three members go out with each save, empty texts included. There is no partial form as in
// app_update_team, so a caller has to pass the values it wants to keep as well.
api::PassedOn app_save_execution_profile(App& app, std::string name, std::string title, std::string email) {
  return relay(app, Method::put, route("v1/workspace/execution-profile"),
               Json{{"email", email}, {"name", name}, {"title", title}});
}

// --- Directory provisioning ----------------------------------------------------------------------

// The provider is a query value like any other: it can never add parameters of its own.
api::PassedOn app_workspace_directory(App& app, std::string provider) {
  return relay(app, Method::get, route("v1/workspace/directory").query("provider", provider));
}
api::PassedOn app_set_directory_provisioning(App& app, std::string provider, std::optional<bool> auto_invite,
                                             std::optional<std::string> default_role) {
  // The provider is sent each time, the other two only when given. The tests ask whether a value
  // is present, not whether it is true or non-empty, so turning invitations off works: an
  // `auto_invite` of false with no role adds "autoInvite": false and nothing else.
  Json body = {{"provider", provider}};
  if (auto_invite) body["autoInvite"] = *auto_invite;
  if (default_role) body["defaultRole"] = *default_role;
  return relay(app, Method::put, route("v1/workspace/directory/provisioning"), std::move(body));
}
// Shared last step of the sync and invite commands. It takes the answer by value so that
// add_invite_links can change the JSON in place; a failed answer has no JSON to change and passes
// through as it is.
Result<Json> linked(Result<Json> answer) {
  if (answer) add_invite_links(*answer);
  return answer;
}
Result<Json> app_sync_directory(App& app, std::string provider) {
  return linked(relay(app, Method::post, route("v1/workspace/directory/sync"), Json{{"provider", provider}}));
}
Result<Json> app_invite_from_directory(App& app, std::string provider, std::vector<std::string> addresses,
                                       std::string role) {
  Json body = {{"addresses", addresses}, {"provider", provider}};
  // The role is a plain text with no absent state, so an empty one stands for "not given" and is
  // left out. This differs from app_set_directory_provisioning, where an empty role is sent.
  if (!role.empty()) body["role"] = role;
  return linked(relay(app, Method::post, route("v1/workspace/directory/invite"), std::move(body)));
}

// --- Usage ---------------------------------------------------------------------------------------

api::PassedOn app_my_usage(App& app, std::string window) {
  return relay(app, Method::get, route("v1/me/usage/summary").query("window", window));
}
api::PassedOn app_workspace_usage(App& app, std::string window) {
  return relay(app, Method::get, route("v1/workspace/usage/summary").query("window", window));
}
// The window always goes first, even empty; an empty feature or cursor means no filter.
api::PassedOn app_workspace_usage_events(App& app, std::string window, std::optional<int64_t> member,
                                         std::string feature, std::string cursor) {
  Route events = route("v1/workspace/usage/events");
  // `member` is handed over as an optional, with no test here, while the two texts below are
  // tested before they are added.
  events.query("window", window).query("member", member);
  // Example: feature "" and cursor "c1" add `cursor` and no `feature`.
  if (!feature.empty()) events.query("feature", feature);
  if (!cursor.empty()) events.query("cursor", cursor);
  return relay(app, Method::get, events);
}

// --- API-key partner -----------------------------------------------------------------------------

api::PassedOn app_workspace_key_partner(App& app, std::string key_id) {
  return relay(app, Method::get, route("v1/workspace/api-keys/{}/partner", route_id("API key", key_id)));
}

}  // namespace

// Ties each command name to its body. For the bodies above, the list names the arguments in the
// order of the C++ parameters, with "app" standing where the App& stands. A change to a
// signature's order therefore needs the same change in its list. Names are camel case where the
// parameter has underscores: "accountId" goes with `account_id`.
void register_commands(shell::CommandTable& t) {
  t.async("workspace_settings", workspace_settings, {"app"});
  // "app" stands first here because the body takes the App& before the link.
  t.async("fetch_google_workbook", fetch_google_workbook, {"app", "link"});
  t.async("save_workspace_settings", save_workspace_settings, {"category", "values", "app"});
  t.async("facility_view_preferences", facility_view_preferences, {"app"});
  t.async("save_facility_view_preferences", save_facility_view_preferences, {"views", "app"});
  t.async("navigation_settings", navigation_settings, {"app"});

  t.async("ulo_memories", ulo_memories, {"app"});
  t.async("caller_script_template", caller_script_template, {"app"});
  // "app" comes last because this body takes the input first; swapping the two would pair the
  // names with the wrong parameters.
  t.async("save_caller_script_template", save_caller_script_template, {"input", "app"});

  t.async("app_workspace_members", app_workspace_members, {"app"});
  t.async("app_set_member_role", app_set_member_role, {"app", "accountId", "role"});
  t.async("app_set_member_paused", app_set_member_paused, {"app", "accountId", "paused"});
  t.async("app_workspace_invites", app_workspace_invites, {"app"});
  t.async("app_create_workspace_invite", app_create_workspace_invite, {"app", "role"});

  t.async("app_team_scope", app_team_scope, {"app"});
  t.async("app_workspace_teams", app_workspace_teams, {"app"});
  t.async("app_create_team", app_create_team, {"app", "name", "leadAccountId"});
  // The last three belong to optional parameters, and the body tells an absent one from an empty
  // text.
  t.async("app_update_team", app_update_team, {"app", "teamId", "name", "leadAccountId", "parentTeamId"});
  t.async("app_add_team_member", app_add_team_member, {"app", "teamId", "accountId"});
  // These two work on CRM teams, not on the app's own teams above. `create_team` takes a
  // description where `app_create_team` takes a lead, and `teamId` is a number here but a text in
  // the `app_` commands.
  t.async("create_team", create_team, {"app", "name", "description"});
  t.async("set_team_membership", set_team_membership, {"app", "teamId", "userIds", "member"});

  t.async("app_disclosure_states", app_disclosure_states, {"app"});
  t.async("app_save_disclosure_states", app_save_disclosure_states, {"app", "states"});
  t.async("app_execution_profile", app_execution_profile, {"app"});
  t.async("app_save_execution_profile", app_save_execution_profile, {"app", "name", "title", "email"});

  t.async("app_workspace_directory", app_workspace_directory, {"app", "provider"});
  // `autoInvite` and `defaultRole` are optional; leaving one out keeps it out of the request.
  t.async("app_set_directory_provisioning", app_set_directory_provisioning,
          {"app", "provider", "autoInvite", "defaultRole"});
  t.async("app_sync_directory", app_sync_directory, {"app", "provider"});
  t.async("app_invite_from_directory", app_invite_from_directory, {"app", "provider", "addresses", "role"});

  t.async("app_my_usage", app_my_usage, {"app", "window"});
  t.async("app_workspace_usage", app_workspace_usage, {"app", "window"});
  // Only `member` is an optional parameter. `feature` and `cursor` are plain texts, for which ""
  // means no filter.
  t.async("app_workspace_usage_events", app_workspace_usage_events, {"app", "window", "member", "feature", "cursor"});
  t.async("app_workspace_key_partner", app_workspace_key_partner, {"app", "keyId"});
  t.async("webhooks", webhooks, {"app"});
  t.async("create_webhook", create_webhook, {"fields", "app"});
  t.async("update_webhook", update_webhook, {"id", "patch", "app"});
  t.async("delete_webhook", delete_webhook, {"id", "app"});
  t.async("rotate_webhook_secret", rotate_webhook_secret, {"id", "app"});
  t.async("webhook_deliveries", webhook_deliveries, {"id", "app"});
  t.async("test_webhook", test_webhook, {"id", "app"});
  t.async("list_notifications", list_notifications, {"page", "pageSize", "unreadOnly", "app"});
  t.async("notifications_unread_count", notifications_unread_count, {"app"});
  t.async("notification_preferences", notification_preferences, {"app"});
  t.async("save_notification_preferences", save_notification_preferences, {"updates", "app"});
  t.async("mark_notifications_read", mark_notifications_read, {"ids", "app"});
  t.async("dismiss_notifications", dismiss_notifications, {"ids", "app"});
  t.async("mark_all_notifications_read", mark_all_notifications_read, {"app"});
  // From here to the Zoom status the bodies are those of integrations.cpp. `parent` of the folder
  // listing and `body` of the partner action are optional there.
  t.async("app_integrations", app_integrations, {"app"});
  t.async("app_save_integration", app_save_integration, {"app", "provider", "patch"});
  t.async("app_test_integration", app_test_integration, {"app", "provider"});
  t.async("app_delete_integration", app_delete_integration, {"app", "provider"});
  t.async("app_drive_folders", app_drive_folders, {"app", "parent"});
  t.async("app_drive_watches", app_drive_watches, {"app"});
  t.async("app_create_drive_watch", app_create_drive_watch, {"app", "draft"});
  t.async("app_sweep_drive_watch", app_sweep_drive_watch, {"app", "watchId"});
  t.async("app_delete_drive_watch", app_delete_drive_watch, {"app", "watchId"});
  t.async("app_plaid_partner", app_plaid_partner, {"app"});
  t.async("app_plaid_readiness", app_plaid_readiness, {"app"});
  t.async("app_plaid_partner_act", app_plaid_partner_act, {"app", "action", "body"});
  t.async("zoom_status", zoom_status, {"app"});
}

}  // namespace vantrel::features::workspace
