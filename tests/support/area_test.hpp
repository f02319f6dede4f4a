#pragma once

// A feature area's commands on a signed-in application against the fake platform, and one table
// runner for the area's relays: each row names the command, its payload and the one request it must
// send, and how the answer comes back.

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/json/write.hpp"
#include "shell/command_table.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::testing {

// How a relay hands the platform's answer back.
enum class Gives { whole, data, null };

struct RelayCase {
  const char* command;
  const char* payload;
  const char* method;
  const char* path;   // as it arrives, percent escapes and all
  const char* query;  // after "?"
  const char* body;   // nullptr: the request carries no body at all
  Gives gives = Gives::whole;
};

class AreaTest : public ::testing::Test {
 protected:
  explicit AreaTest(void (*register_area)(shell::CommandTable&)) {
    register_area(table);
    env.sign_in("app-token", "app-refresh");
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return invoke(table, env.app, name, payload);
  }

  // Runs every row: one request each, checked field by field, and the answer as the row says.
  template <std::size_t N>
    void expect_relays(const RelayCase (&cases)[N]) {
    const std::string whole = R"({"data":{"n":1},"pagination":{}})";
    for (const auto& c : cases) {
      const std::string what = std::string(c.command) + " " + c.payload;
      fake.clear_requests();
      fake.on(c.method, c.path).reply(200, whole);
      const Answer answer = call(c.command, c.payload);
      EXPECT_TRUE(answer.ok) << what << ": " << answer.json;
      const char* expected = c.gives == Gives::whole ? whole.c_str() : c.gives == Gives::data ? R"({"n":1})" : "null";
      EXPECT_EQ(answer.json, expected) << what;
      const auto requests = fake.requests();
      ASSERT_EQ(requests.size(), 1u) << what;
      const auto& sent = requests.front();
      EXPECT_EQ(sent.method, c.method) << what;
      EXPECT_EQ(sent.path, c.path) << what;
      EXPECT_EQ(sent.query, c.query) << what;
      EXPECT_EQ(sent.headers.find("Authorization").value_or(""), "Bearer app-token") << what;
      if (c.body) {
        EXPECT_EQ(sent.body, c.body) << what;
        EXPECT_EQ(sent.headers.find("Content-Type").value_or(""), "application/json") << what;
      } else {
        EXPECT_EQ(sent.body, "") << what;
        const std::string method = c.method;
        if (method == "POST" || method == "PUT" || method == "PATCH") {
          EXPECT_FALSE(sent.headers.contains("Content-Type")) << what;
          EXPECT_EQ(sent.headers.find("Content-Length").value_or(""), "0") << what;
        }
      }
    }
  }

  struct Refusal {
    std::string command;
    std::string payload;
    std::string error;  // the whole sentence
  };
  // Each row fails with its sentence and sends nothing.
  template <std::size_t N>
  void expect_refusals(const Refusal (&cases)[N]) {
    for (const auto& c : cases) {
      const std::string what = c.command + " " + c.payload;
      fake.clear_requests();
      const Answer answer = call(c.command, c.payload);
      EXPECT_FALSE(answer.ok) << what;
      EXPECT_EQ(answer.json, json::write(Json(c.error))) << what;
      EXPECT_TRUE(fake.requests().empty()) << what;
    }
  }

  SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::CommandTable table;
};

}  // namespace vantrel::testing
