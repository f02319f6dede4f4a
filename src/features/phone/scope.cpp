#include "features/phone/scope.hpp"

#include <curl/curl.h>

#include <future>
#include <memory>

#include "api/app_session.hpp"
#include "context/endpoints.hpp"
#include "features/phone/store.hpp"
#include "platform/window_host.hpp"

namespace vantrel::features::phone {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

bool is_app_page_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  if (part(parsed.get(), CURLUPART_USER) || part(parsed.get(), CURLUPART_PASSWORD)) return false;
  const auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  const auto host = part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (auto port = part(parsed.get(), CURLUPART_PORT); port && !(*scheme == "http" && *port == "80")) return false;
  const std::string app_scheme(platform::kAppScheme);
  return (*scheme == app_scheme && *host == "localhost") ||
         (*scheme == "http" && *host == app_scheme + ".localhost");
}

bool is_main_app_window(std::string_view label, std::string_view url) {
  return label == "main" && is_app_page_url(url);
}

Result<std::string> phone_scope(const shell::SessionFields& s) {
  if (!s.device_token) return fail("Sign in to Vantrel before connecting a phone.");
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
  auto state = shell::lock_state(app);
  return phone_scope(*state);
}

Result<std::string> window_url(shell::App& app, std::string_view label) {
  platform::WindowHost* host = app.host();
  if (host == nullptr) return fail("no windows in this run");
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  host->post([host, answer, label = std::string(label)] { answer->set_value(host->current_url(label)); });
  return future.get();
}

Result<void> native_calling_available(shell::App& app, std::string_view label, bool keypad_counts_as_main) {
  const std::string_view as = keypad_counts_as_main && label == "native-phone" ? "main" : label;
  auto url = window_url(app, label);
  if (!url) return fail("Could not verify the phone window.");
  if (!is_main_app_window(as, *url)) return fail("Open Phone in the local Vantrel main window.");
  return {};
}

Result<std::string> phone_caller_scope(shell::App& app, std::string_view label) {
  if (auto ok = native_calling_available(app, label, false); !ok) return std::unexpected(ok.error());
  return current_phone_scope(app);
}

Result<void> recheck_scope(shell::App& app, std::string_view kept) {
  auto now = current_phone_scope(app);
  if (!now) return std::unexpected(now.error());
  if (*now != kept) return fail(std::string(kWorkspaceChanged));
  return {};
}

}  // namespace vantrel::features::phone
