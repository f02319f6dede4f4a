// The runner stopped (Ctrl-Z, SIGSTOP) while the session's tokens are being renewed, for longer than
// the request's time limit: the platform answered meanwhile, and retired the token the runner sent. A
// sign-in beside it cannot take the folder's lock, and says who holds it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "api/app_request.hpp"
#include "api/token_store.hpp"
#include "features/account/sign_in.hpp"
#include "features/registry.hpp"
#include "platform/desktop_programs.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/command_table.hpp"
#include "support/child_processes.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"
#include "support/rotating_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/signed_in_app.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RotatingSessions;
using Exchange = RotatingSessions::Exchange;

// A signed-in runner renews the session at its start; once the renewal reached the platform, the
// runner is stopped, the platform answers, and the runner stays stopped past the request's time limit.
// Resumed, it reads the answer that came: it keeps the renewed token, and the next start is signed in
// with it. The stop itself has to outlast the limit, so this test takes that long.
TEST(InvokeStopped, AnAnswerThatCameWhileTheRunnerWasStoppedIsRead) {
  platform::testing::ScratchFolder home;
  testing::FakePlatform fake;
  RotatingSessions platform(fake);
  testing::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  testing::ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  testing::ScopedEnv app("TARNWICK_APP_API_URL", fake.base_url());
  const fs::path log = home.path() / "state" / platform::testing::kIdentifier / "logs" / "vantrel.log";
  const fs::path folder = home.path() / "data" / platform::testing::kIdentifier;
  fs::create_directories(folder);
  std::ofstream(folder / "device-token") << "local-session";
  std::ofstream(folder / "app-refresh-token") << platform.app_token();
  platform.hold(Exchange::app_renewal);

  platform::testing::StartedProgram runner("vantrel-invoke", {"get_state"});
  ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << runner.output();
  ASSERT_EQ(::kill(runner.pid(), SIGSTOP), 0);
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_state(runner.pid()) == 'T'; }));
  platform.let_go(Exchange::app_renewal);
  ASSERT_TRUE(testing::wait_until([&] { return platform.issued(Exchange::app_renewal) == 1; }));
  std::this_thread::sleep_for(api::kRequestTimeout + std::chrono::seconds(1));
  ASSERT_EQ(::kill(runner.pid(), SIGCONT), 0);

  EXPECT_EQ(runner.end(), 0) << runner.output() << read_text(log);
  EXPECT_EQ(read_text(folder / "app-refresh-token"), platform.app_token()) << read_text(log);
  EXPECT_TRUE(testing::next_start_is_signed_in()) << read_text(log);
}

// A runner stopped in its renewal holds the folder's lock; a sign-in as another account beside it (a
// window's, here this process's) gets its pair from the platform, then waits for the lock within its
// bound (a moment here). It is not kept: it says which program holds the lock, that it is stopped and
// how to go on, and the pair it was given is ended at the platform.
TEST(InvokeStopped, ASignInBesideAStoppedRunnerNamesItAndEndsThePairItGot) {
  testing::SignedInApp env;
  RotatingSessions platform(env.fake);
  std::ofstream(env.file("device-token")) << "local-session";
  std::ofstream(env.file("app-refresh-token")) << platform.app_token();
  platform.hold(Exchange::app_renewal);
  platform::testing::StartedProgram runner("vantrel-invoke",
                                           {"--data-dir", env.folder.string(), "get_state"});
  ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << runner.output();
  ASSERT_EQ(::kill(runner.pid(), SIGSTOP), 0);
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_state(runner.pid()) == 'T'; }));

  shell::CommandTable table;
  features::register_all_commands(table);
  api::testing::set_session_lock_wait_bound(std::chrono::seconds(1));
  const auto answer = testing::invoke(
      table, env.app, "sign_in", shell::Payload{std::string(R"({"email":"v@x.io","password":"secret"})")});
  api::testing::set_session_lock_wait_bound(api::kSessionLockWaitBound);
  env.app.pool().drain();
  EXPECT_TRUE(answer.ok) << answer.json;
  const auto said = features::account::sign_in_failure(env.app, "sign_in").value_or("");
  EXPECT_NE(said.find(fmt::format("vantrel-invoke (process {}), which is stopped", runner.pid())),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(fmt::format("kill -CONT {}", runner.pid())), std::string::npos) << said;
  EXPECT_EQ(platform.issued(Exchange::sign_in), 1);
  EXPECT_FALSE(platform.app_session_live("v@x.io"))
      << "the platform still takes " << platform.app_token("v@x.io");

  // The runner goes on, and keeps its renewal: the folder's session is still the first account's.
  ASSERT_EQ(::kill(runner.pid(), SIGCONT), 0);
  platform.let_go(Exchange::app_renewal);
  EXPECT_EQ(runner.end(), 0) << runner.output();
  EXPECT_EQ(read_text(env.file("app-refresh-token")), platform.app_token());
}

}  // namespace
}  // namespace vantrel
