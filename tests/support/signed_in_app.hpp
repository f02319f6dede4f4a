#pragma once

// An application with its session state in a scratch folder and the app-service and CRM base URLs
// pointed at a fake platform: what a feature test needs to drive a command end to end.
//
//   testing::SignedInApp env;
//   env.sign_in("access", "refresh");                 // a valid access token for an hour
//   env.fake.on("GET", "/v1/me").reply(200, R"({"data":{}})");
//   auto answer = testing::invoke(table, env.app, "app_me", shell::Payload{std::string("{}")});

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/app_session.hpp"
#include "api/token_store.hpp"
#include "core/json/reader.hpp"
#include "platform/credential_store.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"
#include "shell/local_encryption.hpp"
#include "support/fake_platform.hpp"

namespace vantrel::testing {

class SignedInApp {
 public:
  explicit SignedInApp(FakePlatform::Scheme scheme = FakePlatform::Scheme::http, std::size_t workers = 64)
      : fake(scheme, workers) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-session-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
    state = std::make_unique<shell::AppState>(folder, records::Settings{}, shell::StateFile{});
    app.manage(*state);
    app.set_event_sink([this](std::string_view, std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), json::parse(payload).value_or(Json()));
    });
    ::setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
    ::setenv("TARNWICK_CRM_URL", fake.base_url().c_str(), 1);
    credentials = std::make_shared<platform::MemoryCredentialStore>();
    api::set_credential_store(credentials);
    shell::set_local_encryption(false);
  }
  ~SignedInApp() {
    app.pool().drain();
    fake.stop();
    ::unsetenv("TARNWICK_APP_API_URL");
    ::unsetenv("TARNWICK_CRM_URL");
    shell::set_local_encryption(false);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  SignedInApp(const SignedInApp&) = delete;
  SignedInApp& operator=(const SignedInApp&) = delete;

  // An app-service session whose access token expires `valid_for` seconds from now, with the refresh
  // token in memory and in app-refresh-token.
  void sign_in(const std::string& access, const std::string& refresh, int64_t valid_for = 3600) {
    auto s = state->lock();
    s->device_token = std::string(api::kLocalSession);
    s->app_access_token = access;
    s->app_token_expiry = api::unix_now() + valid_for;
    s->app_refresh_token = refresh;
    (void)api::write_token_file(folder, folder / std::string(api::kAppRefreshTokenFile), refresh);
  }

  std::filesystem::path file(std::string_view name) const { return folder / std::string(name); }

  // As a new run of the program on the folder starts: the session fields of memory empty, and no
  // request seen yet.
  void forget_session() {
    fake.clear_requests();
    auto s = state->lock();
    s->device_token.reset();
    s->crm_access_token.reset();
    s->crm_refresh_token.reset();
    s->crm_user.reset();
    s->app_access_token.reset();
    s->app_token_expiry = 0;
    s->app_refresh_token.reset();
    s->app_identity.reset();
  }

  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::filesystem::path folder;
  FakePlatform fake;
  shell::App app;
  std::unique_ptr<shell::AppState> state;
  std::shared_ptr<platform::MemoryCredentialStore> credentials;

 private:
  mutable std::mutex mutex_;  // guards events_
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace vantrel::testing
