#pragma once

// Where the platform's services live. Each base address can be overridden by an environment variable;
// nothing is cached, so every call reads the environment again.

#include <optional>
#include <string>
#include <string_view>

#include "context/config.hpp"

namespace vantrel::context {

inline constexpr std::string_view kAppApiUrlVariable = "TARNWICK_APP_API_URL";
inline constexpr std::string_view kCrmUrlVariable = "TARNWICK_CRM_URL";
inline constexpr std::string_view kWebAppUrlVariable = "TARNWICK_WEBAPP_URL";
inline constexpr std::string_view kPortalUrlVariable = "TARNWICK_PORTAL_URL";

// The built-in addresses are those of the application's configuration, so the content security
// policy always admits the services the program talks to.
inline const std::string_view kDefaultAppApiUrl = built_in_config().endpoints.app_service;
inline const std::string_view kDefaultCrmUrl = built_in_config().endpoints.crm;
inline const std::string_view kDefaultWebAppUrl = built_in_config().endpoints.web_app;
inline const std::string_view kDefaultPortalUrl = built_in_config().endpoints.portal;

// The variable's value when it is set, valid UTF-8 and not empty, else `fallback`; either way with every
// "/" at its end removed. White space is kept. Never fails: a value of slashes alone gives "".
std::string env_url_or_default(std::string_view name, std::string_view fallback);

std::string crm_url();
std::string webapp_url();
std::string portal_url();

// The app-service base: the variable's value when it is set and valid UTF-8 (even when empty), else the
// built-in address; trimmed of Unicode white space, then of every "/" at its end. None when nothing is
// left: a variable set to blanks or slashes does not fall back to the built-in address.
std::optional<std::string> app_api_base_url();
// The sentence for a build without an app-service base.
inline constexpr std::string_view kNotConfigured = "The app service isn't configured for this build.";

}  // namespace vantrel::context
