/*
 * Builds web-app links that carry an invitation token and writes them into decoded answers. One
 * path goes over a listing's `data.links` entries, the other posts a role for a new invitation and
 * adds the link to the returned `data` object. Entries and answers without a text token pass
 * through without a new link.
 */
#include "features/workspace/invites.hpp"

#include <fmt/format.h>

#include "api/relay.hpp"
#include "context/endpoints.hpp"

namespace vantrel::features::workspace {

namespace {

// The member `key` of `object`, created as `fill` when missing or null; none when `object` cannot hold it.
Json* object_member(Json& object, const char* key, const Json& fill) {
  if (object.is_null()) object = Json::object();
  if (!object.is_object()) return nullptr;
  Json& value = object[key];
  // `operator[]` adds a missing key as null, so this one test covers both cases.
  if (value.is_null()) value = fill;
  return &value;
}

void link_entry(Json& entry, const std::string& web_app) {
  if (!entry.is_object()) return;
  auto token = entry.find("token");
  if (token == entry.end() || !token->is_string()) return;
  // Assignment evaluates its right side first, so the text is built before `link` can be inserted;
  // a `link` already present is replaced.
  entry["link"] = fmt::format("{}/?invite={}", web_app, token->get_ref<const std::string&>());
}

}  // namespace

std::string invite_link(std::string_view token) {
  return fmt::format("{}/?invite={}", context::webapp_url(), token);
}

void add_invite_links(Json& answer) {
  const std::string web_app = context::webapp_url();
  Json* data = object_member(answer, "data", Json::object());
  if (!data || !data->is_object()) return;
  Json& links = (*data)["links"];
  if (!links.is_array()) return;
  for (auto& entry : links) link_entry(entry, web_app);
}

Result<Json> app_create_workspace_invite(shell::App& app, std::string role) {
  auto answer = api::relay(app, api::Method::post, route("v1/workspace/invites"), Json{{"role", role}});
  if (!answer || !answer->is_object()) return answer;
  auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) return answer;
  auto token = data->find("token");
  if (token == data->end() || !token->is_string()) return answer;
  (*data)["link"] = invite_link(token->get_ref<const std::string&>());
  return answer;
}

}  // namespace vantrel::features::workspace
