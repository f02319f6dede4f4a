#pragma once

// The definitions area's requests that boards, leads and deals build on: the definitions of the
// workspace, a new status of a definition, and a page's workspace-wide access level. The record
// types are the caller's; these only send and decode. The page requests are in pages.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "features/definitions/pages.hpp"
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

inline Result<WorkspaceLevel> page_workspace_access_request(shell::App& app, const PageRequest& request) {
  return read_page_request<WorkspaceLevel>(app, request);
}

// GET v1/definitions: every definition, in the order sent.
template <class BoardDefinition>
Result<std::vector<BoardDefinition>> list_definitions(shell::App& app) {
  return api::get<std::vector<BoardDefinition>>(app, route("v1/definitions"));
}

// The page kept under a fixed key (leads, merchants, deals, offers, lenders): the first definition whose
// `key` equals it byte for byte, looked up afresh on every call; `missing` is the caller's own sentence
// when the workspace has none.
template <class BoardDefinition>
Result<BoardDefinition> page_for_key(shell::App& app, std::string_view key, std::string_view missing) {
  auto definitions = list_definitions<BoardDefinition>(app);
  if (!definitions) return std::unexpected(std::move(definitions.error()));
  for (auto& definition : *definitions)
    if (definition.key == key) return std::move(definition);
  return fail(std::string(missing));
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
