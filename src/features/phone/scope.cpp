/*
 * Decides whether a window may use the phone and works out the owner key it runs under. The gate
 * reads the window's current address on the main thread and accepts only the application's own
 * pages; the scope is then built from the session fields under the state lock. Callers keep the
 * scope string and compare it again after slow work to notice a changed session.
 */
#include "features/phone/scope.hpp"

#include "api/app_session.hpp"
#include "context/endpoints.hpp"
#include "features/phone/store.hpp"
#include "net/url_parts.hpp"
#include "platform/window_host.hpp"

namespace vantrel::features::phone {

bool is_app_page_url(std::string_view url) {
  auto parts = net::parse_url(url);
  if (!parts || parts->has_credentials) return false;
  // On http an explicit port 80 passes; any other port, or port 80 on the application scheme, is
  // refused.
  if (parts->port && !(parts->scheme == "http" && *parts->port == "80")) return false;
  const std::string app_scheme(platform::kAppScheme);
  return (parts->scheme == app_scheme && parts->host == "localhost") ||
         (parts->scheme == "http" && parts->host == app_scheme + ".localhost");
}

bool is_main_app_window(std::string_view label, std::string_view url) {
  return label == "main" && is_app_page_url(url);
}

Result<std::string> phone_scope(const shell::SessionFields& s) {
  if (!s.device_token) return fail("Sign in to Vantrel before connecting a phone.");
  // The local session marker selects the app identity and the app API address; any other token
  // selects the CRM user and address. A missing identity or address is passed on empty, and
  // check_workspace_owner turns it into a refusal.
  if (*s.device_token == api::kLocalSession) {
    std::optional<std::pair<int64_t, int64_t>> identity;
    if (s.app_identity) identity = std::pair(s.app_identity->workspace_id, s.app_identity->member_id);
    return check_workspace_owner(context::app_api_base_url().value_or(""), identity);
  }
  std::optional<std::pair<int64_t, int64_t>> identity;
  if (s.crm_user) identity = std::pair(s.crm_user->tenant_id, s.crm_user->id);
  return check_workspace_owner(context::crm_url(), identity);
}

Result<std::string> current_phone_scope(shell::App& app) {
  // The lock lasts through the whole computation, so the token and the identity come from the same
  // moment.
  auto state = shell::lock_state(app);
  return phone_scope(*state);
}

Result<std::string> window_url(shell::App& app, std::string_view label) {
  return on_main_thread<std::string>(
      app, [label = std::string(label)](platform::WindowHost& host) { return host.current_url(label); });
}

Result<void> native_calling_available(shell::App& app, std::string_view label, bool keypad_counts_as_main) {
  // Only the label is substituted. The address is still read from the real window, so a keypad
  // showing a foreign page is refused even when it counts as main.
  const std::string_view as = keypad_counts_as_main && label == "native-phone" ? "main" : label;
  auto url = window_url(app, label);
  if (!url) return fail("Could not verify the phone window.");
  if (!is_main_app_window(as, *url)) return fail("Open Phone in the local Vantrel main window.");
  return {};
}

// The keypad is not admitted here, and the gate runs first, so a refused window never learns about
// the scope.
Result<std::string> phone_caller_scope(shell::App& app, std::string_view label) {
  if (auto ok = native_calling_available(app, label, false); !ok) return std::unexpected(ok.error());
  return current_phone_scope(app);
}

Result<void> recheck_scope(shell::App& app, std::string_view kept) {
  auto now = current_phone_scope(app);
  if (!now) return std::unexpected(now.error());
  // The whole key is compared, so ["svc",7,3] and ["svc",7,4] differ: another member of the same
  // workspace also counts as a change.
  if (*now != kept) return fail(std::string(kWorkspaceChanged));
  return {};
}

}  // namespace vantrel::features::phone
