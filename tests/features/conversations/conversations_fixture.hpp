#pragma once

// A signed-in application with the conversation commands registered, against the fake platform.

#include <gtest/gtest.h>

#include <string>

#include "features/conversations/commands.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::conversations::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;

class ConversationsTest : public ::testing::Test {
 protected:
  ConversationsTest() {
    register_commands(table);
    env.sign_in("app-token", "app-refresh");
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return vantrel::testing::invoke(table, app, name, payload);
  }

  vantrel::testing::SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::App& app = env.app;
  shell::CommandTable table;
};

}  // namespace vantrel::features::conversations::testing
