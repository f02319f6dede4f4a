#pragma once

// A signed-in application with the thread, inbox and conversation commands registered, against the
// fake platform. The remembered threads are forgotten before each test.

#include <gtest/gtest.h>

#include <string>

#include "features/inboxes/commands.hpp"
#include "features/threads/commands.hpp"
#include "features/threads/threads.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::threads::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::RecordedRequest;

class ThreadsTest : public ::testing::Test {
 protected:
  ThreadsTest() {
    threads::register_commands(table);
    inboxes::register_commands(table);
    forget_thread_definitions();
    env.sign_in("app-token", "app-refresh");
  }
  ~ThreadsTest() override { forget_thread_definitions(); }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return vantrel::testing::invoke(table, app, name, payload);
  }

  // The thread list answers with t1 filed under deals.
  void list_t1() {
    fake.on("GET", "/v1/threads").reply(200, R"({"data":[{"id":"t1","definitionKey":"deals"}]})");
  }

  vantrel::testing::SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::App& app = env.app;
  shell::CommandTable table;
};

}  // namespace vantrel::features::threads::testing
