#pragma once

// The shell's built-in configuration: identity and version, the one window created at start-up,
// the security settings with the content security policy, packaging, development and update
// settings, launch at login and where the SIP engine lives. Nothing here is read from outside the
// executable; the structure is built once and only read afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vantrel::context {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with no pre-release or build part; nothing for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The numbers of the build's own version, read while compiling: a text that is not three numbers
// separated by dots does not compile.
consteval SemanticVersion build_version(std::string_view text) {
  uint64_t parts[3] = {0, 0, 0};
  size_t part = 0;
  bool digit = false;
  for (const char c : text) {
    if (c == '.' && digit && part < 2) {
      ++part;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + uint64_t(c - '0');
      digit = true;
    } else {
      throw "the build's version is not MAJOR.MINOR.PATCH";
    }
  }
  if (part != 2 || !digit) throw "the build's version is not MAJOR.MINOR.PATCH";
  return {parts[0], parts[1], parts[2]};
}

// Hosts of the platform and of outside services. The same values are the built-in defaults of
// the API clients, so the policy always admits the services the program talks to.
struct Endpoints {
  std::string_view app_service = "https://api.tarnwick.app";
  std::string_view app_service_domain = "https://*.tarnwick.app";
  std::string_view crm = "https://crm.tarnwick.com";
  std::string_view crm_and_web_app_domain = "https://*.tarnwick.com";
  std::string_view web_app = "https://app.tarnwick.com";
  std::string_view portal = "https://portal.tarnwick.com";
  std::string_view zoom_web_app = "https://app.zoom.us";
  std::string_view cloud_storage = "https://storage.googleapis.com";
};

struct Identity {
  std::string_view product_name = "Vantrel";
  std::string_view main_binary_name = "vantrel";
  // The project's version, as the build hands it to every part of the program.
  std::string_view version = VANTREL_VERSION;
  std::string_view identifier = "com.tarnwick.vantrel";
};

struct PackageInfo {
  std::string_view name = "Vantrel";
  SemanticVersion version = build_version(VANTREL_VERSION);
  std::string_view authors = "";
  std::string_view description = "Vantrel, the desktop client of the Tarnwick merchant-funding platform";
  std::string_view library_name = "ulo";
};

struct WindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The application's own origin, under which the asset table is served. WebKitGTK can only serve
// its own content under a custom scheme, so the origin is "vantrel://localhost".
struct AppOrigin {
  std::string_view scheme = "vantrel";
  std::string_view host = "localhost";
};

struct MainWindowConfig {
  std::string_view label = "main";
  bool create_at_start = true;
  std::string_view page = "index.html";
  std::string_view title = "Vantrel";
  WindowSize size{1350, 850};
  WindowSize min_size{1000, 680};
  std::optional<WindowSize> max_size;
  bool centred = true;  // no position is given
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = false;  // the page draws its own title bar
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;  // protection is applied by the set-up step instead
  bool drag_drop_handler = false;  // dropped files reach the page as drop events
  bool zoom_hotkeys = false;
  bool javascript = true;
  bool general_autofill = true;
  bool browser_extensions = false;
  bool incognito = false;
  bool use_https_scheme = false;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using ContentSecurityPolicy = std::vector<CspDirective>;

// Directives joined by "; ", each its name followed by its sources separated by one blank.
std::string csp_text(const ContentSecurityPolicy& policy);

struct SecurityConfig {
  ContentSecurityPolicy csp;
  std::optional<ContentSecurityPolicy> dev_csp;
  bool freeze_prototype = false;
  bool csp_modification_allowed = true;  // the nonces and hashes of each served page
  bool asset_protocol = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolated_bridge = false;           // pages reach the command bridge directly
  std::vector<std::string> capabilities;  // none named here: the grants are the permission tables
};

struct PackagingConfig {
  std::vector<std::string_view> icons{"icons/32x32.png", "icons/128x128.png", "icons/icon.icns",
                                      "icons/icon.ico"};
  std::vector<std::string_view> external_executables{"vantrel-sip"};
  std::vector<std::string_view> resources;
};

struct DevelopmentConfig {
  std::string_view dev_url = "http://localhost:1420/shell.html";
  std::string_view frontend_dist = "../web";
  bool remove_unused_commands = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // The key update packages are verified against (base64 of a minisign public-key file). A field
  // rather than a constant so that a release can be built against its own signing key.
  std::string pubkey;
};

struct LaunchAtLoginConfig {
  std::vector<std::string> extra_arguments;  // none
  std::string autostart_entry;               // XDG autostart file name: "{identifier}.desktop"
};

// The SIP engine child process is found in the folder of the running executable; the certificate
// it needs beside the program.
struct SipEngineLocation {
  std::string_view executable = "vantrel-sip";
  std::string_view certificate = "native-phone/ca.pem";
};

struct AppConfig {
  Identity identity;
  PackageInfo package;
  Endpoints endpoints;
  AppOrigin origin;
  MainWindowConfig main_window;
  SecurityConfig security;
  PackagingConfig packaging;
  DevelopmentConfig development;
  UpdaterConfig updater;
  LaunchAtLoginConfig launch_at_login;
  SipEngineLocation sip_engine;
  bool global_api_object = false;
  bool macos_private_api = true;
  bool tray_icon = false;
};

std::string_view built_in_update_pubkey();

ContentSecurityPolicy content_security_policy(const Endpoints& endpoints);

// A fresh copy of the built-in configuration; change a field (the update key) before handing it
// to the context if a build needs to.
AppConfig default_config();

// The built-in configuration, built on first use and never changed.
const AppConfig& built_in_config();

// The plug-in settings map as the shell hands it to its plug-ins: the one entry "updater", an
// object with "endpoints" and "pubkey".
Json plugin_settings(const AppConfig& config);

}  // namespace vantrel::context
