// The window closed while a password change waits for the platform's answer, which is the session's
// new pair of tokens: the close waits for the pair to be kept, so the next start is signed in.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/child_process.hpp"
#include "platform/folders.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/scratch_folder.hpp"
#include "support/child_processes.hpp"
#include "support/fake_platform.hpp"
#include "support/page_driven_program.hpp"
#include "support/rotating_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::RotatingSessions;
using Exchange = RotatingSessions::Exchange;

// The window program as it runs; once its page has asked for the session, the page changes the
// user's password.
TEST(DesktopPasswordChangeChild, DISABLED_TheProgram) {
  vantrel::testing::run_program_whose_page_calls("app_change_password",
                                                 R"({"current":"old-secret","next":"new-secret-10"})");
}

TEST(DesktopPasswordChange, ACloseWaitsForTheNewPairToBeKept) {
  if (!vantrel::testing::Xvfb::instance().running())
    GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  platform::testing::ScratchFolder home;
  vantrel::testing::FakePlatform fake;
  RotatingSessions platform(fake);
  vantrel::testing::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  vantrel::testing::ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  vantrel::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  vantrel::testing::ScopedEnv app("TARNWICK_APP_API_URL", fake.base_url());
  const fs::path folder = home.path() / "data" / "com.tarnwick.vantrel";
  const fs::path log = home.path() / "state" / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  fs::create_directories(folder);
  std::ofstream(folder / "device-token") << "local-session";
  std::ofstream(folder / "app-refresh-token") << platform.app_token();
  platform.hold(Exchange::password_change);

  auto program = platform::ChildProcess::start_with(
      platform::current_executable().value(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=DesktopPasswordChangeChild.DISABLED_TheProgram"},
      {.discard_stderr = true}, [](std::string_view) {});
  ASSERT_TRUE(program) << program.error().message;
  const pid_t pid = (*program)->pid();
  ASSERT_TRUE(platform.wait_until_held(Exchange::password_change)) << vantrel::testing::read_text(log);
  ASSERT_TRUE(vantrel::testing::wait_until(
      [&] { return vantrel::testing::signal_is(pid, SIGTERM, vantrel::testing::SignalAction::caught); }));
  const size_t logged = vantrel::testing::read_text(log).size();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Let go once the close waits, or once the program has ended without.
  EXPECT_TRUE(vantrel::testing::wait_until([&] {
    return (*program)->exited() || vantrel::testing::read_text(log).find(
                                       "for the session's tokens to be saved", logged) != std::string::npos;
  }));
  platform.let_go(Exchange::password_change);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return (*program)->exited(); }))
      << "the program did not end";
  EXPECT_EQ((*program)->wait().code, std::optional<int>(0));
  EXPECT_EQ(vantrel::testing::read_text(folder / "app-refresh-token"), platform.app_token())
      << vantrel::testing::read_text(log);
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << vantrel::testing::read_text(log);
}

}  // namespace
}  // namespace vantrel::shell
