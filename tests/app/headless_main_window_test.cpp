// The windows of the headless runner, through the dispatcher: `main` on the application's own page, so
// that a command reading its calling window answers as the desktop's main window's page is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "context/config.hpp"
#include "features/registry.hpp"
#include "platform/headless/headless_host.hpp"
#include "shell/run.hpp"
#include "shell/screen_capture.hpp"
#include "shell/window_commands.hpp"
#include "support/feature_test.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::shell {
namespace {

class HeadlessMainWindow : public ::testing::Test {
 protected:
  HeadlessMainWindow() { features::register_all_commands(table); }
  ~HeadlessMainWindow() override { bind_window_host(env.app, nullptr); }

  // Calls as the page of `main` would, running the windows' queue on this thread (the one the host
  // was bound on) until the answer comes.
  vantrel::testing::Answer call(const std::string& name, const std::string& payload) {
    auto future = vantrel::testing::start(table, env.app, name, payload);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      host.run_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return vantrel::testing::await(std::move(future));
  }

  vantrel::testing::SignedInApp env;  // nobody is signed in
  platform::HeadlessHost host;
  CommandTable table;
};

TEST_F(HeadlessMainWindow, WindowReadingCommandsAnswerAsFromTheDesktopsMainWindow) {
  ASSERT_TRUE(open_main_window(env.app, host).has_value());
  const auto* main = host.window(kMainWindow);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, platform::app_page_uri(context::built_in_config().main_window.page));
  EXPECT_EQ(main->capture_protected, screen_capture_protected());

  const std::string signed_out = vantrel::testing::sentence("Sign in to Vantrel before connecting a phone.");
  struct Case {
    const char* command;
    const char* payload;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"native_phone_disconnect", "{}", false, signed_out},
      {"native_phone_forget", "{}", false, signed_out},
      {"native_phone_lines", "{}", false, signed_out},
      {"native_phone_history", R"({"offset":0})", false, signed_out},
      {"set_window_ground", R"({"r":0,"g":0.5,"b":1})", true, "null"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.payload);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.json, c.json) << c.command;
  }
  EXPECT_EQ(main->background, (platform::Colour{0, 128, 255, 255}));
  EXPECT_TRUE(env.fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::shell
