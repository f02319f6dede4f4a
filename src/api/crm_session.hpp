#pragma once

// The CRM session: its access token (refreshed through auth/refresh under a lock of its own, never
// the app-service one) and the signed-in CRM user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/crm_client.hpp"
#include "records/crm_records.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace vantrel::api {

// True when the token's `exp` claim is at most 30 seconds ahead; false when it is later or the token
// cannot be read (the CRM's answer then decides).
bool token_expires_soon(std::string_view token);

// A usable CRM access token, or none: the session has no CRM access, the refresh failed (logged), or
// the CRM refused it (the session is then ended), or a page's request made in a session that has ended
// here since (answered with its sentence: shell/request_session.hpp).
std::optional<std::string> crm_access_token(shell::App& app);

// The signed-in user of a users/me answer, or "no user in response".
CrmResult<shell::SessionUser> session_user_from_me(const records::MeEnvelope& me);

// Loads users/me into the state when the session is still the one it started under.
void load_crm_user(shell::App& app);

// True while the state holds neither CRM token.
bool is_app_session(shell::App& app);
// The signed-in CRM user's tenant when it is above 0.
std::optional<int64_t> signed_in_tenant_id(shell::App& app);

}  // namespace vantrel::api
