#pragma once

// The definitions area's requests that boards, leads and deals build on: the definitions of the
// workspace, a new status of a definition, and a page's workspace-wide access level. The record
// types are the caller's; these only send and decode.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/url.hpp"
#include "records/engine.hpp"
#include "records/page_ref.hpp"

namespace vantrel::features::definitions {

using api::Method;

// The workspace-wide access level of a page.
struct WorkspaceLevel {
  std::string level;
};
VANTREL_RECORD(WorkspaceLevel, "WorkspaceLevel", field("level", &R::level))

// One prepared page request: "v1/boards/{id}/..." or "v1/definitions/{key}/...", its body and method.
struct PageRequest {
  Route route;
  std::optional<Json> body;
  Method method = Method::get;
};

// The page's route joined with the suffix; the board id or definition key goes through the path
// encoder, and a blank one is refused before anything is sent.
Route page_route(const records::PageRef& page, std::string_view suffix);
PageRequest page_workspace_access_get_request(const records::PageRef& page);
// PUT with {"level": level}, the level sent as given.
PageRequest page_workspace_access_set_request(const records::PageRef& page, std::string level);

// Sends a prepared page request and reads `data` as T.
template <class T>
Result<T> send_page_request(shell::App& app, const PageRequest& request) {
  return api::read_data<T>(app, request.method, request.route, request.body);
}

inline Result<WorkspaceLevel> page_workspace_access_request(shell::App& app, const PageRequest& request) {
  return send_page_request<WorkspaceLevel>(app, request);
}

// GET v1/definitions: every definition, in the order sent.
template <class BoardDefinition>
Result<std::vector<BoardDefinition>> list_definitions(shell::App& app) {
  return api::get<std::vector<BoardDefinition>>(app, route("v1/definitions"));
}

// The five members of a new status, always all present.
Json definition_status_body(std::string value, std::string label, std::string tone, std::string group_label,
                            bool terminal);

// POST v1/definitions/{key}/statuses: the status as the platform stored it.
template <class DefinitionStatus>
Result<DefinitionStatus> post_definition_status(shell::App& app, std::string_view key, std::string value,
                                                std::string label, std::string tone, std::string group_label,
                                                bool terminal) {
  return api::read_data<DefinitionStatus>(
      app, Method::post, route("v1/definitions/{}/statuses", route_key("definition", key)),
      definition_status_body(std::move(value), std::move(label), std::move(tone), std::move(group_label),
                             terminal));
}

}  // namespace vantrel::features::definitions
