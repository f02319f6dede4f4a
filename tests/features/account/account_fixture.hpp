#pragma once

// The shared signed-in application of the feature tests with the account commands registered; the
// CRM answers under "/crm" of the same fake platform, so its requests are told apart by their path.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "features/account/commands.hpp"
#include "shell/app_state.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::account::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::RecordedRequest;

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    register_commands(table);
    setenv("TARNWICK_CRM_URL", (fake.base_url() + "/crm/").c_str(), 1);
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return vantrel::testing::invoke(table, app, name, payload);
  }

  // An app-service session whose access token is good for an hour.
  void sign_in_app(const std::string& token = "app-token") { env.sign_in(token, "app-refresh"); }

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
    std::vector<Json> out;
    for (const auto& [name, payload] : env.events()) {
      if (name == "tw:state") out.push_back(payload);
    }
    return out;
  }

  static Json parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
  }

  vantrel::testing::SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::App& app = env.app;
  const std::filesystem::path& folder = env.folder;
  shell::CommandTable table;
};

}  // namespace vantrel::features::account::testing
