// Two programs on one data folder, the window and the runner, and the folder's session. Renewing it
// while the platform rotates its refresh token, the second renewal waits for the first to keep its
// token, and then renews with that one, never with the token the first has retired. The runner's
// sign-out ends the session the window holds as the window's own would, and its sign-in as another
// account takes the window to that account's session.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/desktop_programs.hpp"
#include "support/child_processes.hpp"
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
using DesktopRunnerSignOut = OneDesktopPerDataFolder;
using DesktopRunnerSignIn = OneDesktopPerDataFolder;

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
  const std::string waits = "waiting for another program's exchange of the session's tokens";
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

// A signed-in window has remembered its account in state.json. The runner signs out on its folder.
// The window says the session ended, and its next save (a restart saves state.json first) leaves the
// folder signed out: the account not remembered again, no token file made again, and the program it
// restarts into signed out. The platform is told of the sign-out by the runner alone.
TEST_F(DesktopRunnerSignOut, TheWindowEndsTheSessionTheRunnerSignedOut) {
  fake_.on("POST", "/v1/auth/refresh")
      .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake_.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
  fake_.on("POST", "/v1/auth/signout").reply(200, R"({"data":null})");
  use_signed_in_folder(1, "app-refresh-token", "r0");
  const std::string account = "\"app:5:6\"";
  auto window = open_window();
  const pid_t pid = window->pid();
  size_t started = wait_for_start(pid);
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return read_text(data_folder_ / "state.json").find(account) != std::string::npos;
  })) << read_text(log_file())
      << window->output();

  const size_t logged = read_text(log_file()).size();
  StartedProgram runner("vantrel-invoke", {"sign_out"});
  EXPECT_EQ(runner.end(), 0) << runner.output();
  // Its answer is a line of its own among those the runner echoes, which its background work may
  // still add to after it.
  EXPECT_NE(("\n" + runner.output()).find("\nnull\n"), std::string::npos) << runner.output();
  ASSERT_EQ(read_text(data_folder_ / "state.json").find(account), std::string::npos);
  EXPECT_NE(vantrel::testing::wait_for_text(
                log_file(), "the session was ended by another program on this data folder", logged),
            std::string::npos)
      << read_text(log_file()) << window->output();

  ASSERT_TRUE(testing::ask_to_restart(data_folder_)) << window->output();
  started = wait_for_start(pid, started + 1);
  ASSERT_NE(started, std::string::npos) << read_text(log_file()) << window->output();
  const std::string state = read_text(data_folder_ / "state.json");
  EXPECT_EQ(state.find(account), std::string::npos)
      << "the window saved the ended session's account: " << state;
  EXPECT_FALSE(fs::exists(data_folder_ / "device-token"));
  EXPECT_FALSE(fs::exists(data_folder_ / "app-refresh-token"));
  // The program in its place takes the end signal once it has its handler.
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return vantrel::testing::signal_is(pid, SIGTERM, vantrel::testing::SignalAction::caught);
  }));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(window->end().has_value()) << window->output();
  StartedProgram next("vantrel-invoke", {"get_state"});
  EXPECT_EQ(next.end(), 0) << next.output();
  EXPECT_NE(("\n" + next.output()).find("\n{\"signedIn\":false,"), std::string::npos) << next.output();
  EXPECT_LE(fake_.count("POST", "/v1/auth/signout"), 1u) << read_text(log_file());
}

// A window signed in as one account; the runner signs in on its folder as another. The window takes
// up the session the runner began: it acts and shows itself as that account, renews that session and
// keeps what it renewed, and what it saves (a restart saves state.json first) is that account's. The
// next start is signed in as the account the runner chose, with the newest token.
TEST_F(DesktopRunnerSignIn, TheWindowTakesUpTheSessionTheRunnerBegan) {
  RotatingSessions platform(fake_);
  use_signed_in_folder(1, "app-refresh-token", platform.app_token());
  std::ofstream(data_folder_ / "state.json") << R"({"email":"u@x.io"})";
  auto window = open_window();
  const pid_t pid = window->pid();
  size_t started = wait_for_start(pid);
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return read_text(data_folder_ / "state.json").find("\"app:5:6\"") != std::string::npos;
  })) << read_text(log_file())
      << window->output();

  const size_t logged = read_text(log_file()).size();
  StartedProgram runner("vantrel-invoke", {"sign_in", R"({"email":"v@x.io","password":"pw"})"});
  EXPECT_EQ(runner.end(), 0) << runner.output();
  ASSERT_TRUE(platform.handed_out(Exchange::sign_in).starts_with("v@x.io:"));
  EXPECT_NE(vantrel::testing::wait_for_text(
                log_file(), "a session was begun by another program on this data folder", logged),
            std::string::npos)
      << read_text(log_file()) << window->output();
  // Taking it up, the window reads the account, which renews the session the runner began; that
  // renewal's token is the one the folder keeps, not dropped as another program's session.
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return platform.handed_out(Exchange::app_renewal) == platform.app_token("v@x.io") &&
           read_text(data_folder_ / "app-refresh-token") == platform.app_token("v@x.io");
  })) << read_text(log_file()) << window->output();
  EXPECT_EQ(read_text(log_file()).find("holds another session now", logged), std::string::npos)
      << read_text(log_file());

  ASSERT_TRUE(testing::ask_to_restart(data_folder_)) << window->output();
  started = wait_for_start(pid, started + 1);
  ASSERT_NE(started, std::string::npos) << read_text(log_file()) << window->output();
  // The program in its place takes the end signal once it has its handler.
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return vantrel::testing::signal_is(pid, SIGTERM, vantrel::testing::SignalAction::caught);
  }));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(window->end().has_value()) << window->output();
  const std::string state = read_text(data_folder_ / "state.json");
  EXPECT_EQ(state.find("u@x.io"), std::string::npos) << "the window saved the other account: " << state;
  EXPECT_EQ(state.find("\"app:5:6\""), std::string::npos) << "the window saved the other account: " << state;

  StartedProgram next("vantrel-invoke", {"get_state"});
  EXPECT_EQ(next.end(), 0) << next.output();
  EXPECT_NE(next.output().find(R"("appWorkspaceName":"v@x.io")"), std::string::npos) << next.output();
  EXPECT_NE(next.output().find(R"("email":"v@x.io")"), std::string::npos) << next.output();
  EXPECT_EQ(platform.refused(Exchange::app_renewal), 0) << read_text(log_file());
  EXPECT_EQ(read_text(data_folder_ / "app-refresh-token"), platform.app_token("v@x.io"));
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
}

}  // namespace
}  // namespace vantrel::platform
