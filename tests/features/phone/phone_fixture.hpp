/*
 * Drives phone commands through a command table as a page would, on the test's own thread, and
 * hands back what they answered. SetUp joins the table, the host, the engine files and a
 * hand-moved clock. After that a test signs in if it needs to, writes a script before the command
 * that starts the engine, and uses call or call_together, which run the main-thread queue until
 * the replies are in. What no reply announces, such as watcher events, needs pump before it is
 * checked.
 */
#pragma once

// A signed-in app with a headless window host (window `main` on the application's own page) and the
// phone's engine files pointed at the stand-in engine built beside the tests (fake-sip-engine).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "features/phone/activation.hpp"
#include "features/phone/commands.hpp"
#include "features/phone/runtime.hpp"
#include "platform/headless/headless_host.hpp"
#include "support/signed_in_app.hpp"
#include "test_paths.hpp"

namespace vantrel::features::phone::testing {

struct Answer {
  bool ok = false;
  std::string json;
};

class PhoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(table);
    env.app.set_host(&host);
    ASSERT_TRUE(host.create_window({.label = "main", .title = "Vantrel"}).has_value());
    ca = env.folder / "ca.pem";
    std::ofstream(ca) << "placeholder\n";
    scenario = env.folder / "scenario.txt";
    RuntimeOptions options;
    options.files = [this]() -> Result<EngineFiles> {
      return EngineFiles{std::filesystem::path(VANTREL_BINARY_DIR) / "fake-sip-engine", ca};
    };
    options.timing.reply_wait = std::chrono::milliseconds(reply_wait_ms);
    options.watcher_poll = std::chrono::milliseconds(20);
    set_runtime_options(options);
    // The clock reads `now` through this fixture at each use, so adding to the member moves lease
    // time without waiting. It captures `this`, which is why TearDown has to clear it.
    set_lease_clock([this] { return now; });
    ::unsetenv("VANTREL_SIP_SCENARIO");
  }
  void TearDown() override {
    stop_native_phone();
    set_lease_clock(nullptr);
    ::unsetenv("VANTREL_SIP_SCENARIO");
  }

  void sign_in(int64_t workspace = 7, int64_t member = 9) {
    env.sign_in("access", "refresh");
    env.state->lock()->app_identity = shell::AppIdentity{workspace, member};
  }
  // The owner as JSON array text of base URL, workspace and member, ending in `,7,9]` by default.
  // Its defaults match those of sign_in, so both name the same account.
  std::string owner(int64_t workspace = 7, int64_t member = 9) const {
    return "[\"" + env.fake.base_url() + "\"," + std::to_string(workspace) + "," + std::to_string(member) + "]";
  }
  void script(const std::string& lines) {
    std::ofstream(scenario) << lines;
    ::setenv("VANTREL_SIP_SCENARIO", scenario.c_str(), 1);
  }

  // Calls as the page of `window` would, running the main-thread queue until the answer comes.
  Answer call(std::string name, std::string payload, std::string window = "main") {
    return call_together(std::move(name), {std::move(payload)}, std::move(window)).front();
  }

  // Calls dispatched all at once, as pages calling together would; their answers in call order.
  std::vector<Answer> call_together(const std::string& name, const std::vector<std::string>& payloads,
                                    const std::string& window = "main") {
    // Shared with the reply callbacks, since a reply coming after the deadline would otherwise
    // write into a finished call. An empty optional means not answered yet.
    auto answers = std::make_shared<std::vector<std::optional<Answer>>>(payloads.size());
    auto mutex = std::make_shared<std::mutex>();
    for (size_t i = 0; i < payloads.size(); ++i) {
      shell::Invocation inv;
      inv.name = name;
      inv.payload = payloads[i];
      inv.caller.label = window;
      inv.reply = shell::Reply([answers, mutex, i](bool ok, std::string json) {
        std::lock_guard lock(*mutex);
        (*answers)[i] = Answer{ok, std::move(json)};
      });
      EXPECT_TRUE(table.dispatch(env.app, std::move(inv)));
    }
    // Longer than the 3-second engine reply wait, so an engine timeout still arrives here as an
    // ordinary answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Run without holding the mutex: queued work may call a reply, which takes the same mutex
      // and would deadlock.
      host.run_pending();
      {
        std::lock_guard lock(*mutex);
        if (std::all_of(answers->begin(), answers->end(), [](const auto& a) { return a.has_value(); })) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(*mutex);
    std::vector<Answer> out;
    for (const auto& a : *answers) out.push_back(a.value_or(Answer{false, "no answer"}));
    return out;
  }

  // Runs the main-thread queue for a while (watcher events and window calls).
  void pump(std::chrono::milliseconds span = std::chrono::milliseconds(200)) {
    // Runs for the whole span, with no early exit; the default 200 ms leaves room for about ten
    // watcher polls of 20 ms.
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      host.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  size_t events_named(std::string_view name) const {
    size_t n = 0;
    for (const auto& [event, payload] : env.events()) n += event == name;
    return n;
  }

  int reply_wait_ms = 3000;
  vantrel::testing::SignedInApp env;
  platform::HeadlessHost host;
  shell::CommandTable table;
  std::filesystem::path ca;
  std::filesystem::path scenario;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
};

}  // namespace vantrel::features::phone::testing
