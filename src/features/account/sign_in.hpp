#pragma once

// Signing in and the signed-in account. The interactive sign-ins answer null and tell their outcome
// through the session snapshot: `busy` while an attempt runs, `authError` when it failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/app_session.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "records/page_ref.hpp"
#include "shell/app.hpp"

namespace vantrel::features::account {

// Starts an attempt unless one is running: clears the last failure, sets `busy` and publishes the
// snapshot. False, with nothing changed and nothing published, while another attempt runs.
bool begin_sign_in_attempt(shell::App& app);
// Ends the attempt: keeps the failure text for the snapshot, clears `busy` and publishes.
void end_sign_in_attempt(shell::App& app, const Result<void>& outcome);

// The one way a sign-in makes its tokens the session. When the session cannot be marked (the
// device-token file cannot be written) the new tokens are taken out of memory and off the disk again,
// so no half-started session can be used or restored.
Result<void> start_signed_in_session(shell::App& app, api::SessionTokens tokens, std::string email);

void sign_in(std::string email, std::string password, shell::App& app);
// Sign-in on the web app in the default browser; a second call while it waits brings the same login
// page back instead of starting over.
void google_sign_in(shell::App& app, std::optional<records::SignInProvider> provider);
// After `command` has answered: the failure it left in the snapshot when it is one of the two sign-ins
// above; nothing after any other command or a sign-in that succeeded. For a caller that has only the
// answer to go by (a script through the command-line runner), where null would read as success.
std::optional<std::string> sign_in_failure(shell::App& app, std::string_view command);
void refresh_account(shell::App& app);
Result<Json> app_me(shell::App& app);
Result<void> app_change_password(shell::App& app, std::string current, std::string next);

}  // namespace vantrel::features::account
