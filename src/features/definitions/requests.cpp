/*
 * Builds page routes, the workspace-access requests and the body of a new status; sending them is
 * left to the caller.
 */
#include "features/definitions/requests.hpp"

namespace vantrel::features::definitions {

// The page's kind picks both the pattern and the encoder, so the two choices must stay in step: a
// board's id goes through `route_id`, a definition's key through `route_key`.
Route page_route(const records::PageRef& page, std::string_view suffix) {
  const bool board = page.kind == records::PageRef::Kind::Board;
  const std::string pattern = board ? "v1/boards/{}/" : "v1/definitions/{}/";
  return make_route(pattern + std::string(suffix),
                    {board ? route_id("board", page.id) : route_key("definition", page.id)});
}

PageRequest page_workspace_access_get_request(const records::PageRef& page) {
  return PageRequest{page_route(page, "workspace-access"), std::nullopt, Method::get};
}

PageRequest page_workspace_access_set_request(const records::PageRef& page, std::string level) {
  Json body = Json::object();
  body["level"] = std::move(level);
  return PageRequest{page_route(page, "workspace-access"), std::move(body), Method::put};
}

// An empty group label is sent as empty text.
Json definition_status_body(std::string value, std::string label, std::string tone, std::string group_label,
                            bool terminal) {
  Json body = Json::object();
  body["value"] = std::move(value);
  body["label"] = std::move(label);
  body["tone"] = std::move(tone);
  body["groupLabel"] = std::move(group_label);
  body["isTerminal"] = terminal;
  return body;
}

}  // namespace vantrel::features::definitions
