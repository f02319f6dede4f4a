#pragma once

// Consents at an outside identity provider, with the platform in the middle: the platform prepares
// the consent, the user grants it in the default browser, and the platform sends the browser back to
// a loopback listener of this program with the result.

#include <string>

#include "api/hand_back.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::account {

enum class ConsentTarget {
  sign_in,               // POST v1/auth/oauth/start, without a bearer
  connection,            // POST v1/connections/start
  microsoft_delegation,  // POST v1/workspace/delegation/microsoft/start
};

// One consent from start to outcome: code, connected or delegated with its text, or a failure with its
// sentence. A hand-back that asks to resume is finished here, through v1/connections/{provider}/resume.
api::HandBackOutcome run_connection_consent(shell::App& app, ConsentTarget target,
                                            const std::string& provider);

// The outcome of a resume answer: its members that hold text, read as a hand-back's query.
api::HandBackOutcome oauth_outcome(const Json& answer);

// Signs in through a provider and makes the platform's session this program's session, as every other
// sign-in does; answers the account the platform signed in.
Result<Json> app_oauth_sign_in(shell::App& app, std::string provider);
// The new connection's reference.
Result<std::string> app_connect_provider(shell::App& app, std::string provider);
// The organisation consent's reference.
Result<std::string> app_start_microsoft_delegation(shell::App& app);

}  // namespace vantrel::features::account
