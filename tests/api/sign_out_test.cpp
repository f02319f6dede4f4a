// A sign-out while a renewal of the session is under way, in this program or in another on the same data
// folder, against a platform that rotates the refresh token at every exchange and ends the session whose
// current token a sign-out sends: whenever the renewal's answer comes, the session is over at the
// platform and no token of it is kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "api/app_session.hpp"
#include "api/ended_sessions.hpp"
#include "api/token_store.hpp"
#include "features/registry.hpp"
#include "shell/command_table.hpp"
#include "support/invoke.hpp"
#include "support/log_capture.hpp"
#include "support/owner.hpp"
#include "support/rotating_sessions.hpp"
#include "support/signed_in_app.hpp"
#include "support/wait.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
namespace support = vantrel::testing;
namespace fs = std::filesystem;
using Decided = support::RotatingSessions::Decided;
using Exchange = support::RotatingSessions::Exchange;

// Run in the middle of a sign-out (among its session-end hooks) while a test sets it.
std::atomic<std::function<void()>*> during_the_sign_out{nullptr};

void run_during_the_sign_out(shell::App&) {
  if (auto* step = during_the_sign_out.load()) (*step)();
}

// A signed-in data folder, its session recorded as a sign-in records it, held by this program (`env.app`)
// and by another program on the folder (`other`).
struct TwoProgramsOnOneFolder {
  TwoProgramsOnOneFolder() {
    EXPECT_TRUE(end_stored_session(env.folder));
    session = folder_session(env.folder).value_or("");
    env.sign_in("a0", platform.app_token(), -1);
    env.state->lock()->stored_session = session;
    other.manage(other_state);
    auto s = other_state.lock();
    s->device_token = std::string(kLocalSession);
    s->app_refresh_token = platform.app_token();
    s->stored_session = session;
  }
  ~TwoProgramsOnOneFolder() { other.pool().drain(); }

  support::SignedInApp env;
  support::RotatingSessions platform{env.fake};
  shell::AppState other_state{env.folder, records::Settings{}, shell::StateFile{}};
  shell::App other;
  std::string session;
};

// A renewal held at the platform, rotated there as it arrived or as it is let go, and answered during
// the sign-out or after it; in the program that signs out or in another on the folder. The sign-out's
// log names a renewal of its own program as its own, not as another program's.
TEST(SignOut, ARenewalAnsweredAtAnyMomentLeavesNoLiveTokenOfTheSession) {
  add_session_end_hook(run_during_the_sign_out);
  enum class LetGo { during_the_sign_out, after_it };
  struct Case {
    const char* name;
    bool in_another_program;
    Decided decided;
    LetGo when;
  };
  const Case cases[] = {
      {"this program, rotated as it arrived, answered during the sign-out", false, Decided::on_arrival,
       LetGo::during_the_sign_out},
      {"this program, rotated as it arrived, answered after the sign-out", false, Decided::on_arrival,
       LetGo::after_it},
      {"another program, rotated as it arrived, answered during the sign-out", true, Decided::on_arrival,
       LetGo::during_the_sign_out},
      {"another program, rotated as it arrived, answered after the sign-out", true, Decided::on_arrival,
       LetGo::after_it},
      {"another program, rotated as it is let go during the sign-out", true, Decided::when_let_go,
       LetGo::during_the_sign_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoProgramsOnOneFolder folder;
    shell::App& renewing = c.in_another_program ? folder.other : folder.env.app;
    folder.platform.hold(Exchange::app_renewal, c.decided);
    auto renewal = std::async(std::launch::async, [&] { return app_access_token(renewing); });
    ASSERT_TRUE(folder.platform.wait_until_held(Exchange::app_renewal));
    std::function<void()> let_go = [&] {
      folder.platform.let_go(Exchange::app_renewal);
      // A generous bound: the renewal keeps or drops its answer before the sign-out goes on.
      EXPECT_EQ(renewal.wait_for(60s), std::future_status::ready);
    };
    if (c.when == LetGo::during_the_sign_out) during_the_sign_out.store(&let_go);
    std::optional<support::LogCapture> log(std::in_place);
    (void)end_session(folder.env.app);
    const auto lines = log->lines();
    log.reset();
    during_the_sign_out.store(nullptr);
    if (!c.in_another_program) {
      const auto said = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
      };
      EXPECT_TRUE(said("the sign-out goes on while this program renews the session's tokens"));
      EXPECT_FALSE(said("another program"));
    }
    if (c.when == LetGo::after_it) let_go();
    (void)renewal.get();
    folder.env.app.pool().drain();
    folder.other.pool().drain();

    EXPECT_FALSE(folder.platform.app_session_live()) << "the platform still takes " << folder.platform.app_token();
    EXPECT_FALSE(fs::exists(folder.env.file(kAppRefreshTokenFile)))
        << read_token_file(folder.env.file(kAppRefreshTokenFile)).value_or("");
    EXPECT_FALSE(unsaved_token(folder.env.folder, folder.session, RenewedSession::app));
  }
}

// A password change the platform made as it arrived, its answer held while the session is signed out:
// the caller hears that the change was made, and the pair it brought is ended at the platform too.
TEST(SignOut, APasswordChangeAnsweredAfterASignOutIsReportedAsMade) {
  TwoProgramsOnOneFolder folder;
  folder.env.sign_in("a0", folder.platform.app_token());
  folder.platform.hold(Exchange::password_change, Decided::on_arrival);
  shell::CommandTable table;
  features::register_all_commands(table);
  auto change = std::async(std::launch::async, [&] {
    return support::invoke(table, folder.env.app, "app_change_password",
                           shell::Payload{std::string(R"({"current":"old-secret","next":"new-secret-10"})")});
  });
  ASSERT_TRUE(folder.platform.wait_until_held(Exchange::password_change));
  (void)end_session(folder.env.app);
  folder.platform.let_go(Exchange::password_change);
  const auto answer = change.get();
  EXPECT_TRUE(answer.ok) << answer.json;
  folder.env.app.pool().drain();
  EXPECT_EQ(folder.platform.issued(Exchange::password_change), 1);
  EXPECT_FALSE(folder.platform.app_session_live()) << "the platform still takes " << folder.platform.app_token();
  EXPECT_FALSE(fs::exists(folder.env.file(kAppRefreshTokenFile)));
}

// A sign-out the platform answers 503 is over here at once, and the window says that the platform did not
// take it; the platform working again, the program sends it again while it runs, and the session is over
// there too, its token gone from the data folder.
TEST(SignOut, OneThePlatformDidNotTakeIsSentAgainWhileTheProgramRuns) {
  TwoProgramsOnOneFolder folder;
  testing::set_sign_out_retry_delay(10ms);
  folder.platform.fail_with(Exchange::sign_out, 503);
  (void)end_session(folder.env.app);
  folder.env.app.pool().drain();
  EXPECT_TRUE(folder.platform.app_session_live());
  EXPECT_NE(folder.env.state->lock()->sign_in_error.value_or("").find("answered 503 Service Unavailable"),
            std::string::npos);
  EXPECT_EQ(read_token_file(folder.env.file(shell::kEndedTokensFile)), folder.platform.app_token());

  folder.platform.fail_with(Exchange::sign_out, 0);
  EXPECT_TRUE(support::wait_until([&] { return !folder.platform.app_session_live(); }))
      << "the platform still takes " << folder.platform.app_token();
  EXPECT_TRUE(support::wait_until([&] { return !fs::exists(folder.env.file(shell::kEndedTokensFile)); }));
  testing::set_sign_out_retry_delay(std::nullopt);
}

// Something of the user's keeps putting a folder with a file in it at a lock file's path. Each exchange
// sets it aside, until the few names beside the path for what is set aside are taken: then the lock is
// refused with a sentence, and the data folder does not fill with one folder per exchange.
TEST(SessionLockSetAside, WhatKeepsComingBackAtALocksPathTakesAFewNamesAtMost) {
  support::SignedInApp env;
  const fs::path lock = env.file(kAppRenewalLockFile);
  std::optional<std::string> refused;
  for (int exchange = 0; exchange < 12; ++exchange) {
    fs::remove_all(lock);
    fs::create_directory(lock);
    std::ofstream(lock / "notes") << "kept\n";
    auto held = lock_session_tokens(env.folder);
    if (!held) refused = held.error().message;
  }
  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(env.folder))
    if (entry.path().filename().string().starts_with(std::string(kAppRenewalLockFile) + ".set-aside"))
      ++set_aside;
  EXPECT_LE(set_aside, 4);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("could not be set aside"), std::string::npos) << *refused;
}

// The user and root (sudo -E with the user's environment, as an earlier build let it run) took turns
// at the session's exchanges and set each other's lock files aside, until the four names beside the
// lock file held root's files and root's lock file stood at its name. The user's sign-ins are kept all
// the same, one after another, and the folder holds no more set-aside files than before.
TEST(SessionLockSetAside, AnotherUsersLockFilesAtEveryNameKeepNoSignInOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files are made by root only";
  support::SignedInApp env;
  env.fake.on("GET", "/v1/me").reply(200, R"({"data":{}})");
  const fs::path lock = env.file(kAppRenewalLockFile);
  const auto another_users_file = [](const fs::path& path) {
    std::ofstream(path).close();
    return ::chown(path.c_str(), support::kNobody, support::kNobody) == 0;
  };
  for (int name = 1; name <= 4; ++name)
    ASSERT_TRUE(another_users_file(lock.string() + ".set-aside-" + std::to_string(name)));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(another_users_file(lock));
    const std::string refresh = "refresh-" + std::to_string(round);
    const auto kept = start_app_session(env.app, "access", refresh, "ann@example.test");
    ASSERT_TRUE(kept) << kept.error().message;
    env.app.pool().drain();
    EXPECT_EQ(env.state->lock()->app_refresh_token, refresh);
  }
  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(env.folder))
    if (entry.path().filename().string().starts_with(std::string(kAppRenewalLockFile) + ".set-aside"))
      ++set_aside;
  EXPECT_EQ(set_aside, 4);
}

}  // namespace
}  // namespace vantrel::api
