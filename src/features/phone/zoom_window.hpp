#pragma once

// The hosted Zoom dialer: its own window `zoom-phone` on the web app's `/zoom-phone` page, the rules
// that keep that window and its sign-in pop-up `zoom-phone-auth` on the addresses they are meant
// for, and the notice to the window that opened the dialer when the pop-up cannot be shown.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/window_host.hpp"
#include "records/shell_records.hpp"
#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace vantrel::features::phone {

inline constexpr std::string_view kZoomPhoneWindow = "zoom-phone";
inline constexpr std::string_view kZoomSignInWindow = "zoom-phone-auth";

// "{origin}/zoom-phone?number={number}" for a bare HTTPS origin and a number of 3 to 15 digits.
Result<std::string> zoom_dialer_url(std::string_view web_app, std::string_view number);

// https on port 443, no user or password, on Zoom's site or its web app.
bool is_zoom_signin_url(std::string_view url);

// The dialer window may go to Zoom's sign-in hosts, or to the dialer page of its own origin without
// a query (any fragment).
bool zoom_window_navigation_allowed(std::string_view url, std::string_view dialer_url);

// The dialer page's pop-up request: only a Zoom sign-in address gets the one sign-in window; an
// existing one is brought forward instead and the request refused. Runs on the main thread.
bool open_zoom_signin_popup(shell::App& app, std::string_view opener,
                            const platform::NewWindowRequest& request, const platform::PopupBuilder& build);

// Tells the opener, while it shows the application's own page, that no sign-in window could be shown.
void zoom_popup_feedback(platform::WindowHost& host, std::string_view opener);

Result<records::ZoomPhoneWindowResult> open_zoom_phone_window(shell::App& app,
                                                              const shell::CallingWindow& window,
                                                              std::string number);

}  // namespace vantrel::features::phone
