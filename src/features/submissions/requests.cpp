/*
 * Fills the definition key and row id into the transition route, then relays the body and hands
 * back the answer as it came.
 */
#include "features/submissions/requests.hpp"

#include "api/relay.hpp"

namespace vantrel::features::submissions {

Result<Json> post_row_transition(shell::App& app, std::string_view key, std::string_view row_id, Json body) {
  return api::relay(app, api::Method::post,
                    route("v1/definitions/{}/rows/{}/transition", route_key("definition", key), route_id("row", row_id)),
                    std::move(body));
}

}  // namespace vantrel::features::submissions
