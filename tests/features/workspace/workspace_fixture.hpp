#pragma once

// A signed-in application with the workspace commands registered, against the fake platform; the CRM
// answers under "/crm" of the same fake, so its requests are told apart by their path.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "features/workspace/commands.hpp"
#include "shell/app_state.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::workspace::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::RecordedRequest;

class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() {
    register_commands(table);
    setenv("TARNWICK_CRM_URL", (fake.base_url() + "/crm/").c_str(), 1);
    env.sign_in("app-token", "app-refresh");
  }
  ~WorkspaceTest() override { unsetenv("TARNWICK_WEBAPP_URL"); }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return vantrel::testing::invoke(table, app, name, payload);
  }

  void sign_in_crm() {
    auto state = shell::lock_state(app);
    state->crm_access_token = "crm-token";
    state->crm_refresh_token = "crm-refresh";
  }

  // The error text of a failed answer, without its JSON quotes.
  static std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    auto value = json::parse(answer.json);
    return value && value->is_string() ? value->get<std::string>() : answer.json;
  }

  vantrel::testing::SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::App& app = env.app;
  shell::CommandTable table;
};

}  // namespace vantrel::features::workspace::testing
