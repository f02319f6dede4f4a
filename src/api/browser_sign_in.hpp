#pragma once

// The session's browser flows: the web app's login address (the account area's sign-in opens it and
// waits for the hand-back), and the OAuth consents of outside providers, which the platform prepares
// and hands back to a loopback listener.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/hand_back.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "records/page_ref.hpp"
#include "shell/app.hpp"

namespace vantrel::api {

// "{web}/login?desktop_port={port}&desktop_nonce={nonce}", then "&provider={provider}" with one.
std::string web_login_url(std::string_view web_app, std::uint16_t port, std::string_view nonce,
                          std::optional<records::SignInProvider> provider);

// --- OAuth consents ----------------------------------------------------------------------------

struct ConsentStart {
  enum class Kind { oauth_sign_in, oauth_connection, microsoft_delegation, processor_mailbox };
  Kind kind = Kind::oauth_connection;
  std::string address;  // the mailbox, for the processor mailbox
};

// The consent address from the platform (`redirectUrl` inside `data`).
Result<std::string> oauth_start_request(shell::App& app, std::string_view provider,
                                        std::string_view return_to, bool connection);
// A resume answer read like a hand-back; "resume" again is a failure.
HandBackOutcome oauth_outcome(const Json& answer);
// Starts the consent, opens it in the browser, waits for the hand-back and finishes a `resume` itself.
HandBackOutcome run_connection_consent(shell::App& app, const ConsentStart& start,
                                       const std::string& provider);
// The `connected` value of a connection consent.
Result<std::string> run_connection_oauth(shell::App& app, const std::string& provider);
// The background end of a Zoom connection: waits for its hand-back and posts the resume value. A
// failure is logged and left in the Zoom connect-error slot, which the next Zoom status read reports.
void finish_zoom_connect(shell::App& app, std::unique_ptr<HandBackListener> listener, std::string nonce);

}  // namespace vantrel::api
