// The runner told to end (a script's timeout, Ctrl-C) while the session's tokens are being renewed:
// it waits for the renewed token to be kept, within its bound, unless told to end again. Told to end
// right after its sign-out, it waits for the sign-out's request to the platform; a sign-out the platform
// did not take is sent again at the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <optional>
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
using platform::testing::StartedProgram;
using testing::read_text;
using testing::RotatingSessions;
using Exchange = RotatingSessions::Exchange;

// The runner's folders in a scratch folder, against a platform that takes no token but the current one;
// each round of a test on a signed-in data folder of its own.
class InvokeEndSignals : public ::testing::Test {
 protected:
  // The data folder of the next round, signed in with the platform's current token; XDG_DATA_HOME names
  // it until the next round.
  fs::path signed_in_folder(const RotatingSessions& platform) {
    const fs::path data_home = home_.path() / ("data-" + std::to_string(++made_));
    data_.emplace("XDG_DATA_HOME", data_home.string());
    const fs::path folder = data_home / platform::testing::kIdentifier;
    fs::create_directories(folder);
    std::ofstream(folder / "device-token") << "local-session";
    std::ofstream(folder / "app-refresh-token") << platform.app_token();
    return folder;
  }

  // Once the runner, told to end, logs that it waits (`text`, after `logged`), or has ended without.
  void waits_or_ends(StartedProgram& runner, size_t logged, const std::string& text) {
    EXPECT_TRUE(testing::wait_until([&] {
      return !runner.running() || read_text(log_).find(text, logged) != std::string::npos;
    })) << runner.output();
  }

  platform::testing::ScratchFolder home_;
  testing::FakePlatform fake_;
  testing::ScopedEnv state_{"XDG_STATE_HOME", (home_.path() / "state").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  testing::ScopedEnv app_{"TARNWICK_APP_API_URL", fake_.base_url()};
  const fs::path log_ = home_.path() / "state" / platform::testing::kIdentifier / "logs" / "vantrel.log";
  std::optional<testing::ScopedEnv> data_;
  int made_ = 0;
};

// A signed-in runner renews the session at its start; the platform, which takes no token but the
// current one, holds the answer, and the runner is sent an end signal once the renewal reached it.
// Told once, it waits and keeps the renewed token, and the next start is signed in with it. Told
// again while it waits, it ends at once, the token it held before left whole.
TEST_F(InvokeEndSignals, ARenewalUnderWayIsKeptUnlessTheRunnerIsToldToEndAgain) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    const fs::path folder = signed_in_folder(platform);
    platform.hold(Exchange::app_renewal);
    const size_t logged = read_text(log_).size();

    StartedProgram runner("vantrel-invoke", {"get_state"});
    ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << runner.output();
    ASSERT_EQ(::kill(runner.pid(), c.signal), 0);
    waits_or_ends(runner, logged, "for the session's tokens to be saved");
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
    EXPECT_EQ(read_text(folder / "app-refresh-token"), platform.app_token()) << read_text(log_);
    EXPECT_TRUE(testing::next_start_is_signed_in()) << read_text(log_);
  }
}

// The runner signs out while another program on the folder exchanges the session's tokens (the test
// holds the folder's lock), so its sign-out's request waits for its turn, then renews the session first
// (held at the platform). Told to end as soon as the sign-out shows in the folder, the runner waits for
// that request, and the session is over at the platform, no token of it left good there.
TEST_F(InvokeEndSignals, AnEndRightAfterASignOutWaitsForItsRequest) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    const fs::path folder = signed_in_folder(platform);
    platform::UniqueFd other(
        ::open((folder / "app-refresh-token.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    platform.hold(Exchange::app_renewal);
    const size_t logged = read_text(log_).size();

    StartedProgram runner("vantrel-invoke", {"sign_out"});
    ASSERT_TRUE(testing::wait_until([&] { return !fs::exists(folder / "device-token"); })) << runner.output();
    ASSERT_EQ(::kill(runner.pid(), c.signal), 0);
    waits_or_ends(runner, logged, "waiting up to");
    platform.let_go(Exchange::app_renewal);
    (void)runner.end();
    EXPECT_FALSE(runner.running()) << runner.output();
    EXPECT_FALSE(platform.app_session_live()) << "the platform still takes " << platform.app_token() << "\n"
                                              << read_text(log_);
  }
}

// The same folders, for a sign-out the platform did not take.
class InvokeSignOutNotTaken : public InvokeEndSignals {};

// The runner signs out while the platform answers the sign-out 503, or cannot be reached at all: it says
// that the platform did not take it, in its exit too. The platform then working, the next start sends the
// sign-out again, and the session is over there; nothing of it is left in the data folder.
TEST_F(InvokeSignOutNotTaken, ItIsSentAgainAtTheNextStart) {
  struct Case {
    const char* name;
    bool reachable;
    const char* said;
  };
  const Case cases[] = {
      {"answered 503", true, "answered 503 Service Unavailable"},
      {"not reached", false, "could not be reached or did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    const fs::path folder = signed_in_folder(platform);
    {
      testing::FakePlatform gone;
      gone.stop();
      std::optional<testing::ScopedEnv> unreachable;
      if (c.reachable)
        platform.fail_with(Exchange::sign_out, 503);
      else
        unreachable.emplace("TARNWICK_APP_API_URL", gone.base_url());
      StartedProgram runner("vantrel-invoke", {"sign_out"});
      EXPECT_EQ(runner.end(), 1) << runner.output() << read_text(log_);
      EXPECT_NE(runner.output().find(c.said), std::string::npos) << runner.output();
      platform.fail_with(Exchange::sign_out, 0);
    }
    ASSERT_TRUE(platform.app_session_live());

    StartedProgram start("vantrel-invoke", {"get_state"});
    EXPECT_EQ(start.end(), 0) << start.output();
    EXPECT_NE(start.output().find(R"({"signedIn":false,)"), std::string::npos) << start.output();
    EXPECT_FALSE(platform.app_session_live()) << "the platform still takes " << platform.app_token() << "\n"
                                              << read_text(log_);
    EXPECT_FALSE(fs::exists(folder / "ended-tokens")) << read_text(folder / "ended-tokens");
    EXPECT_FALSE(fs::exists(folder / "app-refresh-token"));
  }
}

}  // namespace
}  // namespace vantrel
