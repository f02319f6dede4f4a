/*
 * Reads and changes the workspace's integrations, drive watches and bank-link partner on the
 * platform, mostly one request per command. Saving an integration and reading the Zoom status are
 * thin commands over functions that other areas call too, so both kinds of caller take the same
 * path. The Zoom read looks for a pending connect error before it sends a request.
 */
#include "features/workspace/integrations.hpp"

#include <array>
#include <fmt/format.h>
#include <string>

#include "api/relay.hpp"
#include "api/zoom_connect_error.hpp"

namespace vantrel::features::workspace {

namespace {

using api::Method;
using api::relay;
using shell::App;

// Fetch, save, test and delete all put the provider into their paths through here, so a blank one
// is refused in the same words.
RouteValue provider_key(std::string_view provider) {
  return route_key("provider", provider);
}

// --- Bank-link partner ---------------------------------------------------------------------------

struct PartnerAction {
  std::string_view action;
  Method method;
  std::string_view path;
};
// "create" and "remove" share a path and differ only in method. The lookup stops at the first
// match, so action names must stay distinct. The array's size is written out and has to grow with
// a new row.
constexpr std::array<PartnerAction, 4> kPartnerActions{{
    {"create", Method::post, "v1/integrations/plaid/partner"},
    {"enable", Method::post, "v1/integrations/plaid/partner/enable"},
    {"remove", Method::del, "v1/integrations/plaid/partner"},
    {"refresh", Method::post, "v1/integrations/plaid/partner/refresh"},
}};

}  // namespace

Result<Json> app_integrations(App& app) {
  return relay(app, Method::get, route("v1/integrations"));
}

Result<Json> app_save_integration(App& app, std::string provider, Json patch) {
  return put_integration(app, provider, std::move(patch));
}

Result<Json> app_test_integration(App& app, std::string provider) {
  return relay(app, Method::post, route("v1/integrations/{}/test", provider_key(provider)));
}

Result<Json> app_delete_integration(App& app, std::string provider) {
  return api::confirm(app, Method::del, route("v1/integrations/{}", provider_key(provider)));
}

Result<Json> app_drive_folders(App& app, std::optional<std::string> parent) {
  Route folders = route("v1/workspace/drive-folders");
  // An absent parent and an empty one send the same request, without the parameter.
  if (parent && !parent->empty()) folders.query("parent", *parent);
  return relay(app, Method::get, folders);
}

Result<Json> app_drive_watches(App& app) {
  return relay(app, Method::get, route("v1/workspace/drive-watches"));
}

Result<Json> app_create_drive_watch(App& app, Json draft) {
  return relay(app, Method::post, route("v1/workspace/drive-watches"), std::move(draft));
}

Result<Json> app_sweep_drive_watch(App& app, std::string watch_id) {
  return relay(app, Method::post, route("v1/workspace/drive-watches/{}/sweep", route_id("watch", watch_id)));
}

Result<Json> app_delete_drive_watch(App& app, std::string watch_id) {
  return api::confirm(app, Method::del, route("v1/workspace/drive-watches/{}", route_id("watch", watch_id)));
}

api::PassedOn app_plaid_partner(App& app) {
  return relay(app, Method::get, route("v1/integrations/plaid/partner"));
}

api::PassedOn app_plaid_readiness(App& app) {
  return relay(app, Method::get, route("v1/integrations/plaid/readiness"));
}

// The action is looked up before anything else, so an unknown one costs no token and no request.
api::PassedOn app_plaid_partner_act(App& app, std::string action, std::optional<Json> body) {
  for (const auto& known : kPartnerActions) {
    // The table's paths have no placeholders, hence the empty argument list. Example: "remove"
    // matches the third row and sends a DELETE.
    if (known.action == action) return relay(app, known.method, make_route(known.path, {}), body);
  }
  return fail(fmt::format("unknown Plaid onboarding action: {}", action));
}

Result<Json> zoom_status(App& app) {
  return fetch_zoom_status(app);
}

Result<std::optional<Json>> fetch_integration(App& app, std::string_view provider) {
  auto answer = api::get_optional(app, route("v1/integrations/{}", provider_key(provider)));
  if (!answer) return answer;
  // A 404 is a success holding nothing, kept apart from the failure returned above. The outer
  // Result is opened first, then the optional inside it.
  if (!*answer) return std::optional<Json>();
  return std::optional<Json>(api::take_data(std::move(**answer)));
}

Result<Json> put_integration(App& app, std::string_view provider, Json settings) {
  return relay(app, Method::put, route("v1/integrations/{}", provider_key(provider)), std::move(settings));
}

Result<Json> fetch_zoom_status(App& app) {
  if (auto pending = api::take_zoom_connect_error()) return fail(std::move(*pending));
  return api::relay_data(app, Method::get, route("v1/integrations/zoom/status"));
}

}  // namespace vantrel::features::workspace
