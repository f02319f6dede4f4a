/*
 * Resolves each service's base address from an environment variable or its built-in value, and
 * hands it back as an owned string without slashes at the end.
 */
#include "context/endpoints.hpp"

#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace vantrel::context {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> unicode_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  // The view points into the environment's own storage, so the functions below copy it into a
  // string before they return.
  std::string_view text(value);
  if (text::first_invalid_utf8(text) != std::string_view::npos) return std::nullopt;
  return text;
}

}  // namespace

std::string env_url_or_default(std::string_view name, std::string_view fallback) {
  auto value = unicode_variable(name);
  std::string_view taken = value && !value->empty() ? *value : fallback;
  return std::string(without_trailing_slashes(taken));
}

std::string crm_url() {
  return env_url_or_default(kCrmUrlVariable, kDefaultCrmUrl);
}
std::string webapp_url() {
  return env_url_or_default(kWebAppUrlVariable, kDefaultWebAppUrl);
}
std::string portal_url() {
  return env_url_or_default(kPortalUrlVariable, kDefaultPortalUrl);
}

std::optional<std::string> app_api_base_url() {
  std::string_view taken = unicode_variable(kAppApiUrlVariable).value_or(kDefaultAppApiUrl);
  // White space goes first, because a blank after the last slash would shield that slash: "x/ "
  // becomes "x/" and then "x".
  std::string_view base = without_trailing_slashes(text::trim_white_space(taken));
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

}  // namespace vantrel::context
