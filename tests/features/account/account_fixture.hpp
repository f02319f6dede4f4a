#pragma once

// The feature tests' application with the account commands registered, signed out until a test signs
// in; the CRM answers under "/crm" of the same fake platform, so its requests are told apart by their path.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "features/account/commands.hpp"
#include "shell/app_state.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::account::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::parsed;
using vantrel::testing::RecordedRequest;

// Starts signed out: each test signs in to what it needs.
class AccountTest : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  AccountTest() : FeatureTest(vantrel::testing::Session::signed_out) {
    setenv("TARNWICK_CRM_URL", (fake.base_url() + "/crm/").c_str(), 1);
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

  const std::filesystem::path& folder = env.folder;
};

}  // namespace vantrel::features::account::testing
