#pragma once

// A signed-in application with one or more feature areas' commands registered, for driving them
// through the dispatcher against the fake platform, with one table runner for the area's relays (each
// row names the command, its payload, the one request it must send and how the answer comes back) and
// one for its refusals:
//
//   class TaskCommands : public vantrel::testing::FeatureTest<tasks::register_commands> {};
//   fake.on("GET", "/v1/tasks").reply(200, R"({"data":[]})");
//   EXPECT_EQ(call("list_my_tasks", R"({"page":1})").json, ...);
//
// An area whose tests sign in themselves starts signed out: `FeatureTest(Session::signed_out)`.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "shell/command_table.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/literals.hpp"
#include "support/refusals.hpp"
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

// Whether a feature test starts with an app-service session.
enum class Session { signed_in, signed_out };

template <void (*... Register)(shell::CommandTable&)>
class FeatureTest : public ::testing::Test {
 protected:
  explicit FeatureTest(Session session = Session::signed_in) {
    (Register(table), ...);
    if (session == Session::signed_in) env.sign_in("app-token", "app-refresh");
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

  // One command that must send exactly one request, answered with `reply`; gives the request's body
  // and the command's answer.
  std::pair<std::string, Answer> sent(const std::string& command, const std::string& payload,
                                      const char* method, const char* path,
                                      std::string reply = R"({"data":{}})", int status = 200) {
    fake.clear_requests();
    fake.on(method, path).reply(status, std::move(reply));
    Answer answer = call(command, payload);
    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u) << command << " " << payload << ": " << answer.json;
    if (requests.empty()) return {"", answer};
    EXPECT_EQ(requests.front().method, method);
    EXPECT_EQ(requests.front().path, path);
    return {requests.front().body, answer};
  }

  // The requests so far as "METHOD path?query body" lines, in the order they arrived.
  std::vector<std::string> sent_lines() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      std::string line = r.method + " " + r.path;
      if (!r.query.empty()) line += "?" + r.query;
      if (!r.body.empty()) line += " " + r.body;
      out.push_back(std::move(line));
    }
    return out;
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

  // Every row's command answers null when the platform's answer is empty.
  template <std::size_t N>
  void expect_empty_answers_null(const RelayCase (&cases)[N]) {
    for (const auto& c : cases) {
      fake.on(c.method, c.path).reply(200, "");
      EXPECT_EQ(call(c.command, c.payload).json, "null") << c.command << " " << c.payload;
    }
  }

  // Each row is refused with its sentence, and nothing reaches the platform from the first row on.
  template <std::size_t N>
  void expect_refusals(const Refusal (&cases)[N]) {
    fake.clear_requests();
    expect_refused_before_sending(table, app, fake, cases);
  }

  SignedInApp env;
  FakePlatform& fake = env.fake;
  shell::App& app = env.app;
  shell::CommandTable table;
};

// A command refused before anything was sent: its sentence as the page receives it (a JSON string).
inline std::string sentence(const std::string& text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

}  // namespace vantrel::testing
