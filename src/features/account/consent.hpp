#pragma once

// The account's consents at an outside identity provider: a sign-in, a connection and the
// organisation's delegation, each run by the session's run_connection_consent (api/browser_sign_in.hpp).

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::account {

// Signs in through a provider and makes the platform's session this program's session, as every other
// sign-in does; answers the account the platform signed in.
Result<Json> app_oauth_sign_in(shell::App& app, std::string provider);
// The new connection's reference.
Result<std::string> app_connect_provider(shell::App& app, std::string provider);
// The organisation consent's reference.
Result<std::string> app_start_microsoft_delegation(shell::App& app);

}  // namespace vantrel::features::account
