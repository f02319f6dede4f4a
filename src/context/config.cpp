/*
 * Builds the shell's fixed configuration and puts parts of it into the forms others use: the
 * policy as one line of text and the update settings as JSON. default_config starts from the
 * defaults written in the structures and fills in the values derived from them, while
 * built_in_config keeps one such result for shared reading.
 */
#include "context/config.hpp"

#include "core/semantic_version.hpp"

namespace vantrel::context {

namespace {

// Base64 of the minisign public-key file (the untrusted-comment line, then the key line) of the
// update-signing key; a build for another signing key names its own.
#ifdef VANTREL_UPDATE_PUBKEY
constexpr std::string_view kUpdatePubkey = VANTREL_UPDATE_PUBKEY;
#else
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjMwNDdCNDc5QzYzQjdCMgpSV1N5dDJPY1Izc0VzMk9rM3VjTVRR"
    "RVpy"
    "YmxyUTFJa1ZiWVZFVXN2eUE1Q1hRZDNTeDlEOGNWVAo=";
#endif

}  // namespace

// A text such as "1.4.0-rc1" or "1.4.0+7" is turned away before any number is read.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // The program's own version is a plain release: no pre-release and no build metadata.
  if (text.find_first_of("-+") != std::string_view::npos) return std::nullopt;
  const auto version = read_semantic_version(text);
  if (!version) return std::nullopt;
  return SemanticVersion{version->major, version->minor, version->patch};
}

std::string csp_text(const ContentSecurityPolicy& policy) {
  std::string text;
  for (const auto& directive : policy) {
    // The separator goes in front of every directive but the first, so none trails: two directives
    // give "default-src 'self'; media-src 'self' blob:".
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

// There is no script-src, so scripts fall under default-src until serve_asset adds one for a page
// with script nonces or hashes. The hosts are copied into strings, so the policy does not depend
// on the storage behind the endpoints.
ContentSecurityPolicy content_security_policy(const Endpoints& e) {
  auto s = [](std::string_view v) { return std::string(v); };
  return {
      {"default-src", {"'self'"}},
      {"media-src", {"'self'", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"frame-src",
       {"'self'", "email-preview:", "http://email-preview.localhost", "blob:", s(e.zoom_web_app)}},
      {"connect-src",
       {"'self'", "blob:", "ipc:", "http://ipc.localhost", s(e.crm), s(e.crm_and_web_app_domain),
        s(e.app_service_domain), s(e.portal), s(e.cloud_storage)}},
  };
}

std::string_view built_in_update_pubkey() {
  return kUpdatePubkey;
}

AppConfig default_config() {
  AppConfig config;
  // The policy and the update addresses are worked out here from the endpoints. Changing
  // config.endpoints afterwards leaves them as they were, so they must then be set again.
  config.security.csp = content_security_policy(config.endpoints);
  const std::string manifest = "/v1/public/app-updates/prod/windows-x86_64/latest.json";
  // Both addresses end in the same manifest path; the CRM one has "/api" before it.
  config.updater.endpoints = {std::string(config.endpoints.app_service) + manifest,
                              std::string(config.endpoints.crm) + "/api" + manifest};
  config.updater.pubkey = std::string(kUpdatePubkey);
  config.launch_at_login.autostart_entry = std::string(config.identity.identifier) + ".desktop";
  return config;
}

const AppConfig& built_in_config() {
  // Built once, even if several threads ask first together, and the reference stays valid until
  // the program exits.
  static const AppConfig config = default_config();
  return config;
}

Json plugin_settings(const AppConfig& config) {
  Json updater = Json::object();
  // Created as an array before the loop, so that a configuration without endpoints still yields an
  // empty list.
  updater["endpoints"] = Json::array();
  for (const auto& endpoint : config.updater.endpoints) updater["endpoints"].push_back(endpoint);
  updater["pubkey"] = config.updater.pubkey;
  Json settings = Json::object();
  settings["updater"] = std::move(updater);
  return settings;
}

}  // namespace vantrel::context
