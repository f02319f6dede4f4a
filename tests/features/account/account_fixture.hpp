#pragma once

// An App with a fresh AppState in a scratch data folder, the account commands registered, both
// platform APIs pointed at one fake platform (the CRM under "/crm"), and every event kept.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "features/account/commands.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/app_state.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"

namespace vantrel::account::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::RecordedRequest;

class AccountTest : public ::testing::Test {
 protected:
  AccountTest()
      : state_(std::make_unique<shell::AppState>(folder.path(), records::Settings{}, shell::StateFile{})) {
    app.manage(*state_);
    app.set_event_sink([this](std::string_view, std::string_view event, const Json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(event), payload);
    });
    register_account_commands(table);
    setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
    setenv("TARNWICK_CRM_URL", (fake.base_url() + "/crm/").c_str(), 1);
  }
  ~AccountTest() override {
    unsetenv("TARNWICK_APP_API_URL");
    unsetenv("TARNWICK_CRM_URL");
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return vantrel::testing::invoke(table, app, name, payload);
  }

  // An app-service session whose access token is good for a long time.
  void sign_in_app(const std::string& token = "app-token") {
    auto state = shell::lock_state(app);
    state->device_token = "local-session";
    state->app_access_token = token;
    state->app_token_expiry = std::numeric_limits<int64_t>::max();
    state->app_refresh_token = "app-refresh";
  }

  // A CRM session; a tenant of 0 means no signed-in CRM user yet.
  void sign_in_crm(int64_t tenant) {
    auto state = shell::lock_state(app);
    state->device_token = "local-session";
    state->crm_access_token = "crm-token";
    state->crm_refresh_token = "crm-refresh";
    if (tenant != 0) {
      shell::SessionUser user;
      user.id = 1;
      user.tenant_id = tenant;
      state->crm_user = user;
    }
  }

  std::vector<Json> state_events() {
    std::lock_guard lock(events_mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events_) {
      if (name == "tw:state") out.push_back(payload);
    }
    return out;
  }

  static Json parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
  }

  // Declared in this order so the App (and its worker threads) goes first, then the state, the folder,
  // the fake platform that late background requests may still reach, and last the event list.
  std::mutex events_mutex_;  // guards events_
  std::vector<std::pair<std::string, Json>> events_;
  FakePlatform fake;
  platform::testing::ScratchFolder folder;
  std::unique_ptr<shell::AppState> state_;
  shell::App app;
  shell::CommandTable table;
};

}  // namespace vantrel::account::testing
