/*
 * Turns a typed phone number into the address of the hosted dialer, opens or reuses one window on
 * it, and decides which addresses that window and its sign-in pop-up may visit. A request is
 * checked on the calling side first and then handed to the main thread, where the window is
 * created or brought forward. The dialer window's navigation handler and the reuse path share one
 * string holding the current address, so a new number has to be written there before its page is
 * loaded. Pop-up requests from the dialer come back through its new-window handler, and failures
 * are reported to the opener.
 */
#include "features/phone/zoom_window.hpp"

#include <memory>

#include "context/config.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/phone/scope.hpp"
#include "net/url_parts.hpp"
#include "shell/log.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::features::phone {
namespace {

using platform::WindowHost;
using platform::WindowSettings;

// Zoom's web site; its web app is the host the interface's content policy admits as a frame source.
constexpr std::string_view kZoomSiteHost = "zoom.us";

// The configured address is parsed once, on the first call, and its host is kept for the life of
// the process. Both comparisons are exact, so a subdomain of the site host passes only when it is
// the configured web app.
bool is_zoom_host(std::string_view host) {
  static const std::string web_app = [] {
    auto parts = net::parse_url(context::built_in_config().endpoints.zoom_web_app);
    return parts ? parts->host : std::string();
  }();
  return host == kZoomSiteHost || host == web_app;
}

// An explicit port wins over the scheme's default, so an https address with ":443" and one without
// a port compare as equal. Other schemes without a port give an empty string.
std::string effective_port(const net::UrlParts& url) {
  if (url.port) return *url.port;
  if (url.scheme == "https") return "443";
  if (url.scheme == "http") return "80";
  return "";
}

// The address the dialer window was last given: its first load, or a new number's page after a
// reuse. Its navigation handler lets exactly this address through. Main thread only.
std::weak_ptr<std::string>& current_dialer() {
  // Weak on purpose: the lasting owner is the navigation handler's capture, so the entry expires
  // when that handler is destroyed.
  static std::weak_ptr<std::string> dialer;
  return dialer;
}

WindowSettings dialer_window(shell::App& app, std::string opener,
                             const std::shared_ptr<std::string>& dialer) {
  WindowSettings s;
  s.label = std::string(kZoomPhoneWindow);
  s.title = "Vantrel — Zoom Phone";
  s.external_url = *dialer;
  s.inner_size = {460, 820};
  s.min_inner_size = platform::LogicalSize{390, 640};
  // The general rule refuses any query, so the dialer page itself (with any fragment) is let
  // through by its exact address.
  s.navigation = [dialer](const std::string& url) {
    // The fragment is cut off before the comparison, so the dialer address followed by "#keypad"
    // still matches. The string is read anew at each navigation, which is how an address written
    // later by show_dialer takes effect in a handler that already exists.
    return std::string_view(url).substr(0, url.find('#')) == *dialer ||
           zoom_window_navigation_allowed(url, *dialer);
  };
  s.new_window = [&app, opener = std::move(opener)](const platform::NewWindowRequest& request,
                                                    const platform::PopupBuilder& build) {
    return open_zoom_signin_popup(app, opener, request, build);
  };
  return s;
}

// The result holds true when an existing window was reused and false when a new one was created.
Result<records::ZoomPhoneWindowResult> show_dialer(shell::App& app, WindowHost& host,
                                                   const std::string& opener, const std::string& address) {
  if (host.has_window(kZoomPhoneWindow)) {
    if (!host.show(kZoomPhoneWindow)) return fail("Could not show the Zoom dialer.");
    if (!host.focus(kZoomPhoneWindow)) return fail("Could not focus the Zoom dialer.");
    // Another number gets its own page; the same number leaves the page as it is.
    auto dialer = current_dialer().lock();
    if (!dialer || *dialer != address) {
      // This must precede load_url: the handler would otherwise compare the new address with the
      // old one, and the query in it fails the general rule.
      if (dialer) *dialer = address;
      if (!host.load_url(kZoomPhoneWindow, address)) return fail("Could not open the hosted Zoom dialer.");
    }
    return records::ZoomPhoneWindowResult{true};
  }
  auto dialer = std::make_shared<std::string>(address);
  if (!host.create_window(dialer_window(app, opener, dialer)))
    return fail("Could not open the hosted Zoom dialer.");
  // Recorded only after the window was created, so a failed creation leaves the earlier entry
  // untouched.
  current_dialer() = dialer;
  shell::apply_capture_protection(host, kZoomPhoneWindow);
  return records::ZoomPhoneWindowResult{false};
}

}  // namespace

Result<std::string> zoom_dialer_url(std::string_view web_app, std::string_view number) {
  auto origin = net::parse_url(web_app);
  if (!origin) return fail("The web app origin is invalid.");
  if (origin->scheme != "https" || origin->host.empty() || origin->has_credentials ||
      !origin->query.empty() || origin->fragment || origin->path != "/")
    return fail("The Zoom dialer needs a configured HTTPS web app origin.");

  // Trimming first lets a plus sign after leading blanks still count as the first character. "+1
  // (202) 555-0143" becomes "+12025550143", while a plus anywhere later is refused.
  const std::string_view trimmed = text::trim_white_space(number);
  std::string dialled;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c >= '0' && c <= '9') {
      dialled.push_back(c);
    } else if (c == '+' && i == 0) {
      dialled.push_back(c);
    } else if (!(c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '(' || c == ')' ||
                 c == '-' || c == '.')) {
      return fail("Enter a phone number without an extension or URL.");
    }
  }
  // The plus sign is not a digit: "+15" has three characters but counts as two and is refused.
  const size_t digits = dialled.size() - (dialled.starts_with('+') ? 1 : 0);
  if (digits < 3 || digits > 15) return fail("Enter a phone number containing 3 to 15 digits.");

  // The parsed host of an IPv6 address has no brackets. They are put back here, since its colons
  // could not be told from the one before the port.
  const bool ipv6 = origin->host.find(':') != std::string::npos;
  std::string url = "https://" + (ipv6 ? "[" + origin->host + "]" : origin->host);
  if (origin->port) url += ":" + *origin->port;
  return url + "/zoom-phone?number=" + encode_query_value(dialled);
}

bool is_zoom_signin_url(std::string_view url) {
  auto parts = net::parse_url(url);
  return parts && parts->scheme == "https" && effective_port(*parts) == "443" && !parts->has_credentials &&
         is_zoom_host(parts->host);
}

bool zoom_window_navigation_allowed(std::string_view url, std::string_view dialer_url) {
  auto parts = net::parse_url(url);
  if (!parts || parts->scheme != "https" || parts->has_credentials) return false;
  if (effective_port(*parts) == "443" && is_zoom_host(parts->host)) return true;
  auto page = net::parse_url(dialer_url);
  // The query must be empty here, so a dialer page for some other number does not pass by this
  // rule.
  return page && parts->scheme == page->scheme && parts->host == page->host &&
         effective_port(*parts) == effective_port(*page) && parts->path == "/zoom-phone" &&
         parts->query.empty();
}

void zoom_popup_feedback(WindowHost& host, std::string_view opener) {
  auto url = host.current_url(opener);
  if (!url || !is_app_page_url(*url)) return;
  // The payload is JSON text, hence the quotes inside the string.
  if (!host.emit_to(opener, "zoom-phone-popup-error", "\"popup-unavailable\""))
    log::warn(log::Category::Shell, "Could not deliver Zoom sign-in window feedback.");
}

bool open_zoom_signin_popup(shell::App& app, std::string_view opener,
                            const platform::NewWindowRequest& request, const platform::PopupBuilder& build) {
  WindowHost* host = app.host();
  if (host == nullptr || !is_zoom_signin_url(request.uri)) return false;
  if (host->has_window(kZoomSignInWindow)) {
    if (!host->show(kZoomSignInWindow) || !host->focus(kZoomSignInWindow)) zoom_popup_feedback(*host, opener);
    // The answer is false even when the existing window was brought forward, because true means
    // that a new window was built for this request.
    return false;
  }
  WindowSettings s;
  s.label = std::string(kZoomSignInWindow);
  s.title = "Zoom sign-in";
  s.external_url = "about:blank";
  s.inner_size = {520, 720};
  s.position = request.position;
  s.navigation = [](const std::string& url) { return is_zoom_signin_url(url); };
  // The sign-in window may not open further windows of its own.
  s.new_window = [](const platform::NewWindowRequest&, const platform::PopupBuilder&) { return false; };
  if (!build(s)) {
    zoom_popup_feedback(*host, opener);
    return false;
  }
  shell::apply_capture_protection(*host, kZoomSignInWindow);
  return true;
}

Result<records::ZoomPhoneWindowResult> open_zoom_phone_window(shell::App& app,
                                                              const shell::CallingWindow& window,
                                                              std::string number) {
  auto url = window_url(app, window.label);
  if (!url) return fail("Could not verify the calling window.");
  if (window.label == kZoomPhoneWindow || !is_app_page_url(*url))
    return fail("Open the Zoom dialer from the Vantrel desktop app.");
  auto address = zoom_dialer_url(context::webapp_url(), number);
  if (!address) return std::unexpected(address.error());
  // The label and the address are captured as copies, while the application is captured by
  // reference and must outlive the call.
  return on_main_thread<records::ZoomPhoneWindowResult>(
      app, [&app, opener = window.label, address = *address](WindowHost& host) {
        return show_dialer(app, host, opener, address);
      });
}

}  // namespace vantrel::features::phone
