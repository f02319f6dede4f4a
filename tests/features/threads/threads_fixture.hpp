#pragma once

// A signed-in application with the thread, inbox and conversation commands registered, against the
// fake platform. The remembered threads are forgotten before each test.

#include "features/inboxes/commands.hpp"
#include "features/threads/commands.hpp"
#include "features/threads/threads.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::threads::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::RecordedRequest;

class ThreadsTest
    : public vantrel::testing::FeatureTest<threads::register_commands, inboxes::register_commands> {
 protected:
  ThreadsTest() { forget_thread_definitions(); }
  ~ThreadsTest() override { forget_thread_definitions(); }

  // The thread list answers with t1 filed under deals.
  void list_t1() {
    fake.on("GET", "/v1/threads").reply(200, R"({"data":[{"id":"t1","definitionKey":"deals"}]})");
  }
};

}  // namespace vantrel::features::threads::testing
