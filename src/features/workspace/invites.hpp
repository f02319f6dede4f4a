#pragma once

// Invitation links into the platform's web app: "{web app}/?invite={token}", the web-app address read
// afresh for every call and the token put in as it came.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::workspace {

std::string invite_link(std::string_view token);

// Gives every object with a text `token` in the answer's `data.links` array its `link`. A null answer
// or `data` becomes an object and a missing `links` becomes null, so the answer always leaves with
// `data.links`; an answer or `data` that is neither an object nor null is left as it is.
void add_invite_links(Json& answer);

Result<Json> app_create_workspace_invite(shell::App& app, std::string role);

}  // namespace vantrel::features::workspace
