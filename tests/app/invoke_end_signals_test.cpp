// The runner told to end (a script's timeout, Ctrl-C) while the session's tokens are being renewed:
// it waits for the renewed token to be kept, within its bound, unless told to end again. Told to end
// right after its sign-out, it waits for the sign-out's request to the platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop_programs.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/rotating_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RotatingSessions;
using Exchange = RotatingSessions::Exchange;

// A signed-in runner renews the session at its start; the platform, which takes no token but the
// current one, holds the answer, and the runner is sent an end signal once the renewal reached it.
// Told once, it waits and keeps the renewed token, and the next start is signed in with it. Told
// again while it waits, it ends at once, the token it held before left whole.
TEST(InvokeEndSignals, ARenewalUnderWayIsKeptUnlessTheRunnerIsToldToEndAgain) {
  struct Case {
    const char* name;
    int signal;
    bool again;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"SIGTERM, then again while it waits", SIGTERM, true},
  };
  platform::testing::ScratchFolder home;
  testing::FakePlatform fake;
  testing::ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  testing::ScopedEnv app("TARNWICK_APP_API_URL", fake.base_url());
  const fs::path log = home.path() / "state" / platform::testing::kIdentifier / "logs" / "vantrel.log";
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake);
    const fs::path data_home = home.path() / ("data-" + std::to_string(++made));
    testing::ScopedEnv data("XDG_DATA_HOME", data_home.string());
    const fs::path folder = data_home / platform::testing::kIdentifier;
    fs::create_directories(folder);
    std::ofstream(folder / "device-token") << "local-session";
    std::ofstream(folder / "app-refresh-token") << platform.app_token();
    platform.hold(Exchange::app_renewal);
    const size_t logged = read_text(log).size();

    platform::testing::StartedProgram runner("vantrel-invoke", {"get_state"});
    ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << runner.output();
    ASSERT_EQ(::kill(runner.pid(), c.signal), 0);
    // Let go once it waits, or has ended without.
    EXPECT_TRUE(testing::wait_until([&] {
      return !runner.running() ||
             read_text(log).find("for the session's tokens to be saved", logged) != std::string::npos;
    })) << runner.output();
    if (c.again) {
      (void)::kill(runner.pid(), c.signal);
      (void)runner.end();
      EXPECT_FALSE(runner.running()) << runner.output();
      EXPECT_EQ(read_text(folder / "app-refresh-token"), "r0");
      platform.let_go(Exchange::app_renewal);
      continue;
    }
    platform.let_go(Exchange::app_renewal);
    (void)runner.end();
    EXPECT_FALSE(runner.running()) << runner.output();
    EXPECT_EQ(read_text(folder / "app-refresh-token"), platform.app_token()) << read_text(log);
    EXPECT_TRUE(testing::next_start_is_signed_in()) << read_text(log);
  }
}

// The runner signs out while another program on the folder exchanges the session's tokens (the test
// holds the folder's lock), so its sign-out's request waits for its turn, then renews the session first
// (held at the platform). Told to end as soon as the sign-out shows in the folder, the runner waits for
// that request, and the session is over at the platform, no token of it left good there.
TEST(InvokeEndSignals, AnEndRightAfterASignOutWaitsForItsRequest) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  platform::testing::ScratchFolder home;
  testing::FakePlatform fake;
  testing::ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  testing::ScopedEnv app("TARNWICK_APP_API_URL", fake.base_url());
  const fs::path log = home.path() / "state" / platform::testing::kIdentifier / "logs" / "vantrel.log";
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake);
    const fs::path data_home = home.path() / ("data-" + std::to_string(++made));
    testing::ScopedEnv data("XDG_DATA_HOME", data_home.string());
    const fs::path folder = data_home / platform::testing::kIdentifier;
    fs::create_directories(folder);
    std::ofstream(folder / "device-token") << "local-session";
    std::ofstream(folder / "app-refresh-token") << platform.app_token();
    platform::UniqueFd other(
        ::open((folder / "app-refresh-token.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    platform.hold(Exchange::app_renewal);
    const size_t logged = read_text(log).size();

    platform::testing::StartedProgram runner("vantrel-invoke", {"sign_out"});
    ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(folder / "device-token"); })) << runner.output();
    ASSERT_EQ(::kill(runner.pid(), c.signal), 0);
    // Let go once it waits, or has ended without.
    EXPECT_TRUE(testing::wait_until([&] {
      return !runner.running() || read_text(log).find("waiting up to", logged) != std::string::npos;
    })) << runner.output();
    platform.let_go(Exchange::app_renewal);
    (void)runner.end();
    EXPECT_FALSE(runner.running()) << runner.output();
    EXPECT_FALSE(platform.app_session_live()) << "the platform still takes " << platform.app_token() << "\n"
                                              << read_text(log);
  }
}

}  // namespace
}  // namespace vantrel
