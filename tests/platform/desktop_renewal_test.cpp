// Two programs on one data folder, the window and the runner, renewing the folder's session while the
// platform rotates its refresh token: the second renewal waits for the first to keep its token, and
// then renews with that one, never with the token the first has retired.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop_programs.hpp"
#include "support/rotating_sessions.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::OneDesktopPerDataFolder;
using testing::StartedProgram;
using vantrel::testing::read_text;
using vantrel::testing::RotatingSessions;
using Exchange = RotatingSessions::Exchange;

using DesktopRenewal = OneDesktopPerDataFolder;

// The window renews its session at start; the platform holds that renewal's answer. A runner started
// meanwhile renews the same session at its start. Once the runner has sent its renewal or waits for
// the window's, the window's renewal is answered. The session is not ended, and the next start is
// signed in with the newest token.
TEST_F(DesktopRenewal, ARunnerStartedWhileTheWindowRenewsDoesNotEndTheSession) {
  struct Case {
    const char* name;
    const char* token_file;
    const char* route;
    Exchange renewal;
  };
  const Case cases[] = {
      {"app-service session", "app-refresh-token", "/v1/auth/refresh", Exchange::app_renewal},
      {"CRM session", "refresh-token", "/auth/refresh", Exchange::crm_renewal},
  };
  const std::string waits = "waiting for another program's renewal of the session";
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    const auto token = [&] {
      return c.renewal == Exchange::app_renewal ? platform.app_token() : platform.crm_token();
    };
    use_signed_in_folder(++made, c.token_file, token());
    platform.hold(c.renewal);
    fake_.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6}})");
    fake_.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7}}})");
    fake_.clear_requests();

    const size_t logged = read_text(log_file()).size();
    auto window = open_window();
    ASSERT_TRUE(fake_.wait_for_count("POST", c.route, 1)) << read_text(log_file());
    StartedProgram runner("vantrel-invoke", {"refresh_account", "{}"});
    ASSERT_TRUE(vantrel::testing::wait_until([&] {
      return fake_.count("POST", c.route) >= 2 ||
             read_text(log_file()).find(waits, logged) != std::string::npos;
    })) << read_text(log_file());
    platform.let_go(c.renewal);
    EXPECT_EQ(runner.end(), 0) << runner.output();
    ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
    EXPECT_TRUE(window->end().has_value()) << window->output();

    EXPECT_TRUE(fs::exists(data_folder_ / "device-token")) << read_text(log_file());
    StartedProgram next("vantrel-invoke", {"refresh_account", "{}"});
    EXPECT_EQ(next.end(), 0) << next.output();
    EXPECT_EQ(platform.refused(c.renewal), 0) << read_text(log_file());
    EXPECT_EQ(platform.issued(c.renewal), 3) << "the window, the runner and the next start each renewed once";
    EXPECT_EQ(read_text(data_folder_ / c.token_file), token());
  }
}

}  // namespace
}  // namespace vantrel::platform
