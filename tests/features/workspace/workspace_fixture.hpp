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
#include "support/feature_test.hpp"

namespace vantrel::features::workspace::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::RecordedRequest;

class WorkspaceTest : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  WorkspaceTest() { setenv("TARNWICK_CRM_URL", (fake.base_url() + "/crm/").c_str(), 1); }
  ~WorkspaceTest() override { unsetenv("TARNWICK_WEBAPP_URL"); }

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
};

}  // namespace vantrel::features::workspace::testing
