#pragma once

// A signed-in application with one feature area's commands registered, for driving them through the
// dispatcher against the fake platform:
//
//   class TaskCommands : public vantrel::testing::FeatureTest<tasks::register_commands> {};
//   fake.on("GET", "/v1/tasks").reply(200, R"({"data":[]})");
//   EXPECT_EQ(call("list_my_tasks", R"({"page":1})").json, ...);

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "shell/command_table.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::testing {

template <void (*Register)(shell::CommandTable&)>
class FeatureTest : public ::testing::Test {
 protected:
  FeatureTest() {
    Register(table);
    env.sign_in("app-token", "app-refresh");
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return invoke(table, app, name, payload);
  }

  // The one request the last call sent; fails the test when there was not exactly one.
  RecordedRequest only_request() {
    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::App& app = env.app;
  shell::CommandTable table;
};

// A JSON value from its text; a test's own literal, so a syntax error fails the test.
inline Json parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// A command refused before anything was sent: its sentence as the page receives it (a JSON string).
inline std::string sentence(const std::string& text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

}  // namespace vantrel::testing
