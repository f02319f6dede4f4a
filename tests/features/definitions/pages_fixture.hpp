#pragma once

// The definitions area's commands on a signed-in application against the fake platform.

#include <gtest/gtest.h>

#include <string>

#include "features/definitions/commands.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::definitions::testing {

using vantrel::testing::Answer;
using vantrel::testing::RecordedRequest;

class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    register_commands(table);
    env.sign_in("app-token", "app-refresh");
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return vantrel::testing::invoke(table, env.app, name, payload);
  }

  vantrel::testing::SignedInApp env;
  vantrel::testing::FakePlatform& fake = env.fake;
  shell::CommandTable table;
};

}  // namespace vantrel::features::definitions::testing
