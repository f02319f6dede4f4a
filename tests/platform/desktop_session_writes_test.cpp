// Every write of the session's tokens on one data folder, by the window and the runner, against a
// platform that rotates the refresh token at every exchange and refuses a retired one. A window's
// password change or sign-in made while a runner renews stands; whatever sits at the lock's path, two
// runners renew one after the other; a token the disk does not take holds up no other program, and a
// runner whose renewed token is not in the data folder says so in its exit, while every later program,
// whatever its runtime folder or view of the data folder, finds the token kept and ends it with its
// session, whatever became of the link that says where it is or wherever a kill cut its keep short. A
// window a runner's sign-in or sign-out could not reach saves the account the folder holds, a sign-in and
// a sign-out at once end in one whole state, and a start beside a stopped renewal shows the session at
// once. Each ends with the next start signed in as the account last chosen, with the newest token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/desktop_programs.hpp"
#include "platform/folders.hpp"
#include "platform/mounts.hpp"
#include "support/child_processes.hpp"
#include "support/owner.hpp"
#include "support/page_driven_program.hpp"
#include "support/record_lock.hpp"
#include "support/rotating_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
using testing::StartedProgram;
using vantrel::testing::read_text;
using vantrel::testing::RotatingSessions;
using vantrel::testing::wait_until;
using Decided = RotatingSessions::Decided;
using Exchange = RotatingSessions::Exchange;
using Order = RotatingSessions::Order;

// The line a program's log says when it waits for another program on the folder's lock.
constexpr const char* kWaits = "waiting for another program's";
constexpr const char* kOtherAccount = "v@x.io";

// The window program as it runs, its page calling one command once it has asked for the session.
TEST(DesktopSessionWritesChild, DISABLED_ChangesThePassword) {
  vantrel::testing::run_program_whose_page_calls("app_change_password",
                                                 R"({"current":"old-secret","next":"new-secret-10"})");
}

TEST(DesktopSessionWritesChild, DISABLED_SignsInAsAnotherAccount) {
  vantrel::testing::run_program_whose_page_calls("sign_in", R"({"email":"v@x.io","password":"secret"})");
}

// Says on its standard output what its page is answered when it asks for the account (the command's name,
// then the answer), and which account the window shows ("get_state", whether signed in, the address).
void say_the_answer(const std::string& name, const std::string& json) {
  if (name == "get_state") {
    const Json state = Json::parse(json, nullptr, false);
    if (!state.is_object()) return;
    std::printf("get_state %s %s\n", state.value("signedIn", false) ? "true" : "false",
                state.value("email", std::string()).c_str());
  } else if (name != "step_ui_zoom") {
    std::printf("%s %s\n", name.c_str(), json.c_str());
  }
  std::fflush(stdout);
}

TEST(DesktopSessionWritesChild, DISABLED_KeepsSavingTheZoom) {
  vantrel::testing::run_program_whose_page_keeps_calling_each(
      {{"step_ui_zoom", R"({"step":"reset"})"}, {"get_state", "{}"}}, 20, say_the_answer);
}

TEST(DesktopSessionWritesChild, DISABLED_AsksForTheAccountAndTheSession) {
  vantrel::testing::run_program_whose_page_keeps_calling_each({{"app_me", "{}"}, {"get_state", "{}"}}, 100,
                                                              say_the_answer);
}

// Says once, on its standard output, that its page shows a session signed in.
TEST(DesktopSessionWritesChild, DISABLED_SaysWhenItShowsTheSession) {
  vantrel::testing::run_program_whose_page_keeps_calling("get_state", "{}", 50, [](const std::string& json) {
    static bool said = false;
    if (json.find(R"("signedIn":true)") != std::string::npos && !std::exchange(said, true)) {
      std::puts("the page shows the session");
      std::fflush(stdout);
    }
  });
}

// Says each answer its page gets, the session it shows only when that changed. Each time the test makes
// told-{n} in the configuration folder, its page sends two writes and two reads at once, then asks for
// get_crm_url, whose answer says that the window has taken every call of the batch.
TEST(DesktopSessionWritesChild, DISABLED_WritesAndReadsWhenTold) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  vantrel::testing::run_program_whose_page_calls_each_when_told(
      std::string(config) + "/told-",
      {{"app_add_task", R"({"input":{"title":"one"}})"},
       {"app_add_task", R"({"input":{"title":"two"}})"},
       {"app_me", "{}"},
       {"live_changes", R"({"onEvent":"__CHANNEL__:1"})"},
       {"get_crm_url", "{}"}},
      [](const std::string& name, const std::string& json) {
        static std::string shown;
        if (name == "get_state") {
          if (json == shown) return;
          shown = json;
        }
        say_the_answer(name, json);
      });
}

class DesktopSessionWrites : public OneDesktopPerDataFolder {
 protected:
  // The window of the child test `name`, once it has started on the data folder.
  std::unique_ptr<StartedProgram> open_window_whose_page_calls(const std::string& name) {
    auto window = std::make_unique<StartedProgram>(
        current_executable().value().string(),
        std::vector<std::string>{"--gtest_also_run_disabled_tests",
                                 "--gtest_filter=DesktopSessionWritesChild.DISABLED_" + name});
    EXPECT_NE(wait_for_start(window->pid()), std::string::npos) << read_text(log_file()) << window->output();
    return window;
  }

  bool logged_since(size_t from, const std::string& text) const {
    return read_text(log_file()).find(text, from) != std::string::npos;
  }

  void close(StartedProgram& window) {
    ASSERT_EQ(::kill(window.pid(), SIGTERM), 0);
    EXPECT_TRUE(window.end().has_value()) << window.output();
  }

  fs::path token_file() const { return data_folder_ / "app-refresh-token"; }

  std::pair<std::unique_ptr<StartedProgram>, std::string> window_keeping_a_token(RotatingSessions& platform,
                                                                                 int round);

  // A script that runs the program it is given, with a full disk when its first argument is "full". A
  // write past the file-size limit raises SIGXFSZ; ignored, the write fails as on a full disk. An
  // ignored signal stays ignored across the exec.
  fs::path launcher_ignoring_a_full_disk() const {
    const fs::path ignoring = home_.path() / "ignoring-xfsz";
    std::ofstream(ignoring)
        << "#!/bin/sh\ntrap '' XFSZ\n[ \"$1\" = full ] && { shift; ulimit -f 0; }\nexec \"$@\"\n";
    fs::permissions(ignoring, fs::perms::owner_all);
    return ignoring;
  }
};

// The window's page changes the password while its request is held at the platform; a runner renews
// meanwhile, its renewal decided as it arrives and its answer held. The password change's pair is the
// one kept; the runner's renewal is made from it, or refused, never written over it.
TEST_F(DesktopSessionWrites, AWindowsPasswordChangeStandsBesideARunnersRenewal) {
  RotatingSessions platform(fake_);
  use_signed_in_folder(1, "app-refresh-token", platform.app_token());
  platform.hold(Exchange::password_change);
  auto window = open_window_whose_page_calls("ChangesThePassword");
  ASSERT_TRUE(platform.wait_until_held(Exchange::password_change)) << read_text(log_file());

  platform.hold(Exchange::app_renewal, Decided::on_arrival);
  const size_t logged = read_text(log_file()).size();
  StartedProgram runner("vantrel-invoke", {"refresh_account", "{}"});
  ASSERT_TRUE(wait_until(
      [&] { return platform.held_now(Exchange::app_renewal) > 0 || logged_since(logged, kWaits); }))
      << read_text(log_file());
  platform.let_go(Exchange::password_change);
  ASSERT_TRUE(wait_until([&] {
    const std::string pair = platform.handed_out(Exchange::password_change);
    return !pair.empty() && read_text(token_file()) == pair;
  })) << read_text(log_file());
  platform.let_go(Exchange::app_renewal);
  EXPECT_EQ(runner.end(), 0) << runner.output();
  close(*window);

  EXPECT_EQ(read_text(token_file()), platform.app_token()) << read_text(log_file());
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
  EXPECT_EQ(read_text(token_file()), platform.app_token());
}

// The window signs in as another account while a runner renews the first account's session. The
// runner's renewed token never replaces the sign-in, and the window never goes on as the first account.
TEST_F(DesktopSessionWrites, AWindowsSignInAsAnotherAccountStandsBesideARunnersRenewal) {
  RotatingSessions platform(fake_);
  use_signed_in_folder(2, "app-refresh-token", platform.app_token());
  platform.hold(Exchange::sign_in);
  auto window = open_window_whose_page_calls("SignsInAsAnotherAccount");
  ASSERT_TRUE(platform.wait_until_held(Exchange::sign_in)) << read_text(log_file());
  // The window's own renewal at its start is answered first.
  ASSERT_TRUE(wait_until([&] { return platform.issued(Exchange::app_renewal) >= 1; })) << read_text(log_file());

  platform.hold(Exchange::app_renewal, Decided::on_arrival);
  StartedProgram runner("vantrel-invoke", {"refresh_account", "{}"});
  ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << read_text(log_file());
  const size_t logged = read_text(log_file()).size();
  platform.let_go(Exchange::sign_in);
  // The window waits for the runner's renewal to be kept: to save its sign-in, or (an earlier make) to
  // renew the session it began.
  ASSERT_TRUE(wait_until([&] { return logged_since(logged, kWaits); })) << read_text(log_file());
  platform.let_go(Exchange::app_renewal);
  EXPECT_EQ(runner.end(), 0) << runner.output();
  EXPECT_TRUE(wait_until([&] { return read_text(token_file()) == platform.app_token(kOtherAccount); }))
      << read_text(token_file()) << "\n"
      << read_text(log_file());
  close(*window);

  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
  EXPECT_EQ(read_text(token_file()), platform.app_token(kOtherAccount)) << read_text(log_file());
}

// Two runners started at once renew the session, with something other than a lock file of the user's
// at a lock's path: a folder with a file in it, a link to a file elsewhere, a link to nothing, a file
// of another owner (a run under sudo leaves one). The runners run as a user's programs do, to whom
// another owner's file is closed. Each renews in its turn; what was at the path is set aside, and a
// file a link led to is left as it was.
TEST_F(DesktopSessionWrites, TwoRunnersTakeTurnsWhateverIsAtTheLocksPath) {
  struct Case {
    const char* name;
    const char* lock;
    const char* token_file;
    Exchange renewal;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
  };
  const Case cases[] = {
      {"a folder with a file in it", "app-refresh-token.lock", "app-refresh-token", Exchange::app_renewal,
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         std::ofstream(at / "notes") << "kept\n";
       }},
      {"a link to a file elsewhere", "crm-refresh-token.lock", "refresh-token", Exchange::crm_renewal,
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }},
      {"a link to nothing", "app-refresh-token.lock", "app-refresh-token", Exchange::app_renewal,
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", at); }},
      {"a file of another owner", "crm-refresh-token.lock", "refresh-token", Exchange::crm_renewal,
       [](const fs::path& at, const fs::path&) {
         std::ofstream(at) << "";
         ASSERT_EQ(::chown(at.c_str(), vantrel::testing::kNobody, vantrel::testing::kNobody), 0);
         fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  int round = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    const bool crm = c.renewal == Exchange::crm_renewal;
    const auto current = [&] { return crm ? platform.crm_token() : platform.app_token(); };
    use_signed_in_folder(++round, c.token_file, current());
    const fs::path elsewhere = home_.path() / ("elsewhere-" + std::to_string(round));
    std::ofstream(elsewhere) << "the user's\n";
    c.plant(data_folder_ / c.lock, elsewhere);
    platform.hold(c.renewal, Decided::on_arrival);
    const size_t logged = read_text(log_file()).size();

    StartedProgram first("vantrel-invoke", {"refresh_account", "{}"}, Permissions::as_a_user);
    StartedProgram second("vantrel-invoke", {"refresh_account", "{}"}, Permissions::as_a_user);
    ASSERT_TRUE(wait_until([&] { return platform.held_now(c.renewal) >= 2 || logged_since(logged, kWaits); }))
        << read_text(log_file()) << first.output() << second.output();
    // A renewal sent with the token the other retired hears its refusal first.
    platform.let_go(c.renewal, Order::latest_first);
    EXPECT_EQ(first.end(), 0) << first.output();
    EXPECT_EQ(second.end(), 0) << second.output();

    EXPECT_EQ(platform.refused(c.renewal), 0) << read_text(log_file());
    EXPECT_EQ(read_text(data_folder_ / c.token_file), current()) << read_text(log_file());
    EXPECT_TRUE(fs::exists(data_folder_ / "device-token")) << read_text(log_file());
    EXPECT_EQ(read_text(elsewhere), "the user's\n");
    struct stat lock {};
    ASSERT_EQ(::lstat((data_folder_ / c.lock).c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_uid, ::geteuid());
    EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
    EXPECT_EQ(read_text(data_folder_ / c.token_file), current());
  }
}

// Holds the turn every writer of state.json takes (an flock on the file) until destroyed: a writer waits
// for it within its bound, about a second, and is held up there as a loaded machine holds a program up.
class StateFileTurn {
 public:
  explicit StateFileTurn(const fs::path& file) : held_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_TRUE(held_ && ::flock(held_.get(), LOCK_EX) == 0) << file;
  }

 private:
  UniqueFd held_;
};

// A window signed in as the first account, its page saving state.json continuously (a zoom step). A
// runner that cannot reach it (a runtime folder of its own, as from cron or ssh, and the folder's
// marker removed) signs in as another account, or signs out, while what it writes after the session's
// record is held up. The window takes up what the folder holds before its next save: it never writes the
// first account back, nor the identity the sign-out cleared, and the next start shows the account it acts
// as, the one the runner left.
TEST_F(DesktopSessionWrites, AWindowNotToldOfARunnersSignInOrOutSavesTheFoldersAccount) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    bool signed_in;
    const char* email;
  };
  const Case cases[] = {
      {"a sign-in as another account",
       {"sign_in", R"({"email":"v@x.io","password":"pw"})"},
       true,
       kOtherAccount},
      {"a sign-out", {"sign_out"}, false, RotatingSessions::kFirstAccount},
  };
  const std::string first_identity = "\"app:5:6\"";
  const auto remembered = [&](const std::string& identity) {
    return read_text(data_folder_ / "state.json").find(identity) != std::string::npos ||
           read_text(data_folder_ / "session-secrets.json").find(identity) != std::string::npos;
  };
  int round = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    use_signed_in_folder(++round, "app-refresh-token", platform.app_token());
    std::ofstream(data_folder_ / "state.json") << R"({"email":"u@x.io"})";
    auto window = open_window_whose_page_calls("KeepsSavingTheZoom");
    ASSERT_TRUE(wait_until([&] { return remembered(first_identity); }))
        << read_text(log_file()) << window->output();

    const size_t logged = read_text(log_file()).size();
    // Without the folder's marker, which names where the window listens, nothing leads the runner there.
    fs::remove(data_folder_ / "desktop.claim");
    {
      std::optional<StateFileTurn> turn(std::in_place, data_folder_ / "state.json");
      vantrel::testing::ScopedEnv elsewhere(
          "XDG_RUNTIME_DIR", private_folder(home_.path() / ("runner-" + std::to_string(round))));
      StartedProgram runner("vantrel-invoke", c.command);
      ASSERT_TRUE(wait_until([&] { return logged_since(logged, "this program takes it up"); }))
          << read_text(log_file());
      turn.reset();
      EXPECT_EQ(runner.end(), 0) << runner.output();
    }
    ASSERT_TRUE(logged_since(logged, "could not be told")) << read_text(log_file());
    // Taken up, the other account is read and remembered.
    if (c.signed_in) {
      EXPECT_TRUE(wait_until([&] { return remembered("\"app:5:7\""); }))
          << read_text(data_folder_ / "session-secrets.json") << read_text(log_file());
    }
    // The window shows the account it now acts as.
    const size_t shown = window->output().size();
    ASSERT_TRUE(wait_until([&] {
      return window->output().find('\n', window->output().find("get_state ", shown)) != std::string::npos;
    })) << window->output();
    const std::string out = window->output();
    const size_t line = out.find("get_state ", shown);
    EXPECT_EQ(out.substr(line, out.find('\n', line) - line),
              std::string("get_state ") + (c.signed_in ? "true " : "false ") + c.email);
    close(*window);

    const std::string record = read_text(data_folder_ / "session-secrets.json");
    EXPECT_EQ(record.find(first_identity), std::string::npos)
        << "the window saved the first account: " << record;
    StartedProgram next("vantrel-invoke", {"get_state"});
    EXPECT_EQ(next.end(), 0) << next.output();
    EXPECT_NE(next.output().find(std::string(R"("signedIn":)") + (c.signed_in ? "true" : "false")),
              std::string::npos)
        << next.output();
    EXPECT_NE(next.output().find(std::string(R"("email":")") + c.email + "\""), std::string::npos)
        << next.output();
    if (c.signed_in) {
      EXPECT_NE(next.output().find(R"("appWorkspaceName":"v@x.io")"), std::string::npos) << next.output();
      EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
    }
  }
}

// A window signed in as the first account that never saves: its page asks for the account and the
// session again and again, each ask renewing the access token first. A runner out of its reach signs in
// as another account. The window takes it up at its next ask, which it answers with the sentence that
// names it; its asks from then on are answered as the account the folder holds, and the window shows it.
TEST_F(DesktopSessionWrites, AWindowThatNeverSavesAnswersAsTheFoldersAccountAfterARunnersSignIn) {
  RotatingSessions platform(fake_);
  platform.hand_out_spent_access_tokens();
  use_signed_in_folder(50, "app-refresh-token", platform.app_token());
  std::ofstream(data_folder_ / "state.json") << R"({"email":"u@x.io"})";
  auto window = open_window_whose_page_calls("AsksForTheAccountAndTheSession");
  ASSERT_TRUE(wait_until([&] { return window->output().find(R"("member_id":6)") != std::string::npos; }))
      << window->output() << read_text(log_file());

  // Without the folder's marker, which names where the window listens, nothing leads the runner there.
  fs::remove(data_folder_ / "desktop.claim");
  {
    vantrel::testing::ScopedEnv elsewhere("XDG_RUNTIME_DIR", private_folder(home_.path() / "runner-50"));
    StartedProgram runner("vantrel-invoke", {"sign_in", R"({"email":"v@x.io","password":"pw"})"});
    EXPECT_EQ(runner.end(), 0) << runner.output();
  }
  const size_t from = window->output().size();
  const auto since = [&] { return window->output().substr(from); };
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  // Answered as the other account, or refused again and again.
  ASSERT_TRUE(wait_until([&] {
    const std::string out = since();
    return out.find(R"("member_id":7)") != std::string::npos || count(out, "try again") >= 3;
  })) << since()
      << read_text(log_file());
  std::string out = since();
  EXPECT_EQ(out.find("try again"), std::string::npos) << out;
  const size_t acted = out.find(R"("member_id":7)");
  ASSERT_NE(acted, std::string::npos) << out << read_text(log_file());
  // Before it, at most the ask under way as the runner signed in, answered as the first account; the asks
  // made while the page still showed it and sent after the runner's sign-in are answered once with the
  // sentence that names the other account.
  const std::string before = out.substr(0, out.rfind('\n', acted) + 1);
  const size_t refused =
      count(before, R"(app_me "Not done: the session changed meanwhile, and Vantrel is signed in as v@x.io now.")");
  EXPECT_LE(count(before, R"("member_id":6)"), 1u) << out;
  EXPECT_EQ(count(before, "app_me "), count(before, R"("member_id":6)") + refused) << out;
  ASSERT_TRUE(wait_until([&] { return since().find("get_state ", acted) != std::string::npos; })) << since();
  out = since();
  const size_t shown = out.find("get_state ", acted);
  EXPECT_EQ(out.substr(shown, out.find('\n', shown) - shown), "get_state true v@x.io") << out;
  close(*window);
}

// A page shows the first account; a runner out of the window's reach signs in as another. Still shown the
// first, the page sends two writes and two reads at once, each renewing the access token first; the
// folder's lock, held by another program meanwhile, keeps each from its renewal until the page has sent
// them all. None is carried out as the other account: each is answered once with the sentence that
// names it, the page is then shown it, and the next writes go as the account shown.
TEST_F(DesktopSessionWrites, APagesRequestsMadeAsOneAccountAreNeverCarriedOutAsTheNext) {
  RotatingSessions platform(fake_);
  platform.hand_out_spent_access_tokens();
  // A task is created as the account whose bearer it came with: another's carries its address.
  fake_.on("POST", "/v1/tasks").handle([](const vantrel::testing::RecordedRequest& request) {
    const std::string bearer(request.headers.find("Authorization").value_or(""));
    const auto colon = bearer.find(':');
    vantrel::testing::FakeReply reply;
    reply.body = std::string(R"({"data":{"createdAs":")") +
                 (colon == std::string::npos ? RotatingSessions::kFirstAccount : bearer.substr(7, colon - 7)) +
                 "\"}}";
    return reply;
  });
  fake_.on("GET", "/v1/live").reply(200, "");
  use_signed_in_folder(70, "app-refresh-token", platform.app_token());
  std::ofstream(data_folder_ / "state.json") << R"({"email":"u@x.io"})";
  fs::create_directories(home_.path() / "config");
  const auto tell = [&](int batch) { std::ofstream(home_.path() / "config" / ("told-" + std::to_string(batch))); };
  auto window = open_window_whose_page_calls("WritesAndReadsWhenTold");
  ASSERT_TRUE(wait_until([&] { return window->output().find("get_state true u@x.io") != std::string::npos; }))
      << window->output() << read_text(log_file());

  // Without the folder's marker, which names where the window listens, nothing leads the runner there.
  fs::remove(data_folder_ / "desktop.claim");
  {
    vantrel::testing::ScopedEnv elsewhere("XDG_RUNTIME_DIR", private_folder(home_.path() / "runner-70"));
    StartedProgram runner("vantrel-invoke", {"sign_in", R"({"email":"v@x.io","password":"pw"})"});
    EXPECT_EQ(runner.end(), 0) << runner.output();
  }
  size_t from = window->output().size();
  const auto since = [&] { return window->output().substr(from); };
  const auto answers_of = [](const std::string& out, const std::string& name) {
    std::vector<std::string> lines;
    for (size_t at = out.find(name + " "); at != std::string::npos; at = out.find(name + " ", at + 1))
      if (at == 0 || out[at - 1] == '\n') lines.push_back(out.substr(at, out.find('\n', at) - at));
    return lines;
  };
  const auto all_answered = [&] {
    const std::string out = since();
    return answers_of(out, "app_add_task").size() == 2 && answers_of(out, "app_me").size() == 1 &&
           answers_of(out, "live_changes").size() == 1 && out.find("get_state true v@x.io") != std::string::npos;
  };
  {
    vantrel::testing::RecordLockHolder lock(data_folder_ / "app-refresh-token.lock",
                                            vantrel::testing::RecordLockHolder::Kind::flock);
    tell(1);
    ASSERT_TRUE(wait_until([&] { return since().find("get_crm_url ") != std::string::npos; }))
        << since() << read_text(log_file());
  }
  ASSERT_TRUE(wait_until(all_answered)) << since() << read_text(log_file());
  std::string out = since();
  const std::string sentence = R"("Not done: the session changed meanwhile, and Vantrel is signed in as v@x.io now.")";
  for (const char* name : {"app_add_task", "app_me", "live_changes"})
    for (const auto& line : answers_of(out, name)) EXPECT_EQ(line, std::string(name) + " " + sentence) << out;
  for (const auto& request : fake_.requests())
    EXPECT_FALSE(request.path == "/v1/tasks" &&
                 request.headers.find("Authorization").value_or("").find("v@x.io") != std::string_view::npos)
        << "a task was created as v@x.io for a page that showed u@x.io:\n" << out;

  // The page shown the other account now: its next writes go as that account.
  from = window->output().size();
  tell(2);
  ASSERT_TRUE(wait_until([&] { return answers_of(since(), "app_add_task").size() == 2; }))
      << since() << read_text(log_file());
  for (const auto& line : answers_of(since(), "app_add_task"))
    EXPECT_EQ(line, R"(app_add_task {"data":{"createdAs":"v@x.io"}})") << since();
  close(*window);
}

// A runner stopped (Ctrl-Z) while it renews the session holds the folder's lock. A runner and a window
// started beside it show the session it read at once: a start never waits for the lock to show it.
TEST_F(DesktopSessionWrites, AStartBesideAStoppedRenewalShowsTheSession) {
  RotatingSessions platform(fake_);
  use_signed_in_folder(40, "app-refresh-token", platform.app_token());
  platform.hold(Exchange::app_renewal);
  StartedProgram holder("vantrel-invoke", {"refresh_account", "{}"});
  ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << read_text(log_file());
  ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
  ASSERT_TRUE(wait_until([&] { return vantrel::testing::process_state(holder.pid()) == 'T'; }));

  StartedProgram runner("vantrel-invoke", {"get_state"});
  EXPECT_EQ(runner.end(), 0) << runner.output();
  EXPECT_NE(("\n" + runner.output()).find("\n{\"signedIn\":true,"), std::string::npos)
      << runner.output() << read_text(log_file());
  auto window = open_window_whose_page_calls("SaysWhenItShowsTheSession");
  EXPECT_TRUE(wait_until([&] {
    return window->output().find("the page shows the session") != std::string::npos;
  })) << window->output()
      << read_text(log_file());

  ASSERT_EQ(::kill(holder.pid(), SIGCONT), 0);
  platform.let_go(Exchange::app_renewal);
  EXPECT_EQ(holder.end(), 0) << holder.output();
  close(*window);
  EXPECT_EQ(platform.refused(Exchange::app_renewal), 0) << read_text(log_file());
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
}

// Sets the file-size limit of the process `pid`: 0 plays a full disk for it, as tests/support/full_disk.hpp
// does for the test's own process.
bool limit_file_size(pid_t pid, rlim_t bytes) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = bytes == RLIM_INFINITY ? limit.rlim_max : bytes;
  return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// The window's renewed token meets a full disk: a runner call made meanwhile is answered, as the
// session's, without waiting for the window. A runner whose own renewed token meets a full disk exits
// non-zero and says so; the token it could not save is kept where the next start finds it.
TEST_F(DesktopSessionWrites, ATokenAFullDiskDoesNotTakeHoldsUpNoOtherProgram) {
  const fs::path runtime = home_.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  vantrel::testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.string());
  const fs::path ignoring = launcher_ignoring_a_full_disk();
  const std::string invoke = VANTREL_BINARY_DIR "/vantrel-invoke";

  RotatingSessions platform(fake_);
  use_signed_in_folder(20, "app-refresh-token", platform.app_token());
  platform.hold(Exchange::app_renewal);
  StartedProgram window(ignoring.string(), {VANTREL_BINARY_DIR "/vantrel"});
  ASSERT_NE(wait_for_start(window.pid()), std::string::npos) << read_text(log_file()) << window.output();
  ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << read_text(log_file());
  ASSERT_TRUE(limit_file_size(window.pid(), 0));
  platform.let_go(Exchange::app_renewal);
  ASSERT_TRUE(wait_until([&] { return platform.issued(Exchange::app_renewal) == 1; }));

  StartedProgram call(invoke, {"app_me"});
  EXPECT_EQ(call.end(), 0) << call.output() << read_text(log_file());
  EXPECT_NE(call.output().find("\"member_id\":6"), std::string::npos) << call.output();
  ASSERT_TRUE(limit_file_size(window.pid(), RLIM_INFINITY));

  StartedProgram full(ignoring.string(), {"full", invoke, "app_me"});
  const auto code = full.end();
  ASSERT_TRUE(code.has_value()) << full.output();
  EXPECT_NE(*code, 0) << full.output();
  EXPECT_NE(full.output().find("could not be saved in the data folder"), std::string::npos) << full.output();
  close(window);

  EXPECT_EQ(platform.refused(Exchange::app_renewal), 0) << read_text(log_file());
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
  EXPECT_EQ(read_text(token_file()), platform.app_token()) << read_text(log_file());
}

// Every file or link in these folders, or under them, that holds or leads to one of `tokens`.
std::vector<std::string> tokens_left(const std::vector<fs::path>& roots,
                                     const std::set<std::string>& tokens) {
  std::vector<std::string> found;
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::string held;
      if (it->is_symlink(ec)) {
        held = fs::read_symlink(it->path(), ec).string();
      } else if (it->is_regular_file(ec) && it->file_size(ec) < 64) {
        held = read_text(it->path());
        while (!held.empty() && std::isspace(static_cast<unsigned char>(held.back()))) held.pop_back();
      }
      if (tokens.contains(held)) found.push_back(it->path().string() + " holds " + held);
    }
  }
  return found;
}

// The window's renewed token meets a full disk and is kept outside the data folder, in the window's
// runtime folder. A runner started where that folder is not its own (none, as from cron, or another)
// finds it all the same: its sign-out ends the session at the platform and leaves the token nowhere,
// its call renews from it. A runner of another runtime folder whose own renewal meets a full disk
// leaves its token where the next start, from the usual runtime folder, finds it.
TEST_F(DesktopSessionWrites, ATokenKeptOnAFullDiskIsFoundFromEveryPlace) {
  struct Case {
    const char* name;
    bool window;  // the window keeps the renewed token, the runner comes after
    std::vector<std::string> command;
    bool runtime_folder;  // the runner has a runtime folder of its own, else none at all
    bool runner_disk_full;
    bool signed_out;
  };
  const Case cases[] = {
      {"the window keeps it, a runner without a runtime folder signs out",
       true,
       {"sign_out"},
       false,
       false,
       true},
      {"the window keeps it, a runner of another runtime folder reads the account",
       true,
       {"app_me"},
       true,
       false,
       false},
      {"a runner of another runtime folder keeps it, the next start reads the account",
       false,
       {"app_me"},
       true,
       true,
       false},
  };
  const fs::path ignoring = launcher_ignoring_a_full_disk();
  int round = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    use_signed_in_folder(++round, "app-refresh-token", platform.app_token());
    const fs::path runner_runtime = home_.path() / ("runner-" + std::to_string(round));
    std::optional<StartedProgram> window;
    if (c.window) {
      const size_t logged = read_text(log_file()).size();
      platform.hold(Exchange::app_renewal);
      window.emplace(ignoring.string(), std::vector<std::string>{VANTREL_BINARY_DIR "/vantrel"});
      ASSERT_NE(wait_for_start(window->pid(), logged), std::string::npos)
          << read_text(log_file()) << window->output();
      ASSERT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << read_text(log_file());
      ASSERT_TRUE(limit_file_size(window->pid(), 0));
      platform.let_go(Exchange::app_renewal);
      // The window, which can write nothing now, its log included, keeps the renewed token outside the
      // data folder.
      ASSERT_TRUE(wait_until([&] {
        const std::string renewed = platform.handed_out(Exchange::app_renewal);
        return !renewed.empty() && !tokens_left({home_.path() / "runtime"}, {renewed}).empty();
      })) << read_text(log_file());
    }
    {
      std::optional<std::string> runtime;
      if (c.runtime_folder) runtime = private_folder(runner_runtime);
      vantrel::testing::ScopedEnv elsewhere("XDG_RUNTIME_DIR", runtime);
      std::vector<std::string> arguments = c.command;
      arguments.insert(arguments.begin(), VANTREL_BINARY_DIR "/vantrel-invoke");
      if (c.runner_disk_full) arguments.insert(arguments.begin(), "full");
      StartedProgram runner(ignoring.string(), arguments);
      const auto code = runner.end();
      ASSERT_TRUE(code.has_value()) << runner.output();
      if (c.runner_disk_full) {
        EXPECT_NE(*code, 0) << runner.output();
      } else {
        EXPECT_EQ(*code, 0) << runner.output() << read_text(log_file());
      }
      if (c.command.front() == "app_me" && !c.runner_disk_full) {
        EXPECT_NE(runner.output().find("\"member_id\":6"), std::string::npos) << runner.output();
      }
    }
    if (window) {
      // Its end waits for what it keeps, which it finds taken up or over.
      ASSERT_TRUE(limit_file_size(window->pid(), RLIM_INFINITY));
      close(*window);
    }

    std::set<std::string> tokens;
    if (c.signed_out) {
      EXPECT_FALSE(platform.app_session_live()) << "the token kept is still good at the platform\n"
                                                << read_text(log_file());
    } else {
      EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
      EXPECT_EQ(platform.refused(Exchange::app_renewal), 0) << read_text(log_file());
    }
    for (int n = 0; n <= platform.issued(Exchange::app_renewal); ++n) tokens.insert("r" + std::to_string(n));
    if (!c.signed_out) tokens.erase(platform.app_token());
    EXPECT_EQ(tokens_left({data_folder_.parent_path(), home_.path() / "runtime", runner_runtime}, tokens),
              std::vector<std::string>{})
        << read_text(log_file());
    // Nor is anything left that says where one was kept.
    for (const auto& entry : fs::directory_iterator(data_folder_))
      EXPECT_FALSE(entry.is_symlink()) << entry.path() << " is left";
  }
}

// A window signed in on a data folder of its own round, whose renewed token a full disk does not take:
// kept in its runtime folder once the renewal it holds back is let go. The window, and the token kept.
std::pair<std::unique_ptr<StartedProgram>, std::string> DesktopSessionWrites::window_keeping_a_token(
    RotatingSessions& platform, int round) {
  use_signed_in_folder(round, "app-refresh-token", platform.app_token());
  const size_t logged = read_text(log_file()).size();
  platform.hold(Exchange::app_renewal);
  auto window = std::make_unique<StartedProgram>(launcher_ignoring_a_full_disk().string(),
                                                 std::vector<std::string>{VANTREL_BINARY_DIR "/vantrel"});
  EXPECT_NE(wait_for_start(window->pid(), logged), std::string::npos) << read_text(log_file()) << window->output();
  EXPECT_TRUE(platform.wait_until_held(Exchange::app_renewal)) << read_text(log_file());
  EXPECT_TRUE(limit_file_size(window->pid(), 0));
  platform.let_go(Exchange::app_renewal);
  std::string renewed;
  EXPECT_TRUE(wait_until([&] {
    renewed = platform.handed_out(Exchange::app_renewal);
    return !renewed.empty() && !tokens_left({home_.path() / "runtime"}, {renewed}).empty();
  })) << read_text(log_file());
  return {std::move(window), renewed};
}

// The token a full disk kept the window from saving is kept in its runtime folder, and a link in the
// data folder says where. Whatever becomes of that link (removed, led to another folder of the user's,
// a FIFO in its place, led to another user's folder), the window keeps its copy and mends the link. A
// runner without a runtime folder of its own, or one that sees the data folder through a FUSE view
// (which shows it with another device number), signs out: no token of the session stays good at the
// platform, and none is kept anywhere.
TEST_F(DesktopSessionWrites, ATokenKeptOnAFullDiskLosesNoWay) {
  const fs::path runtime = home_.path() / "runtime";
  const fs::path elsewhere = private_folder(home_.path() / "elsewhere");
  const fs::path another_users = home_.path() / "another-users";
  fs::create_directory(another_users);
  ASSERT_EQ(::chown(another_users.c_str(), vantrel::testing::kNobody, vantrel::testing::kNobody), 0);
  fs::permissions(another_users, fs::perms::owner_all);
  struct Spoiling {
    const char* name;
    std::function<void(const fs::path& link)> spoil;
  };
  const Spoiling spoilings[] = {
      {"the link removed", [](const fs::path& link) { fs::remove(link); }},
      {"the link led to another folder of the user's",
       [&](const fs::path& link) {
         fs::remove(link);
         fs::create_directory_symlink(elsewhere, link);
       }},
      {"a FIFO in the link's place",
       [](const fs::path& link) {
         fs::remove(link);
         ASSERT_EQ(::mkfifo(link.c_str(), 0600), 0);
       }},
      {"the link led to another user's folder",
       [&](const fs::path& link) {
         fs::remove(link);
         fs::create_directory_symlink(another_users, link);
       }},
  };
  struct Case {
    const char* name;
    bool spoiled;
    bool through_a_view;
  };
  const Case cases[] = {
      {"its link spoiled in turn, a runner without a runtime folder signs out", true, false},
      {"a runner through a FUSE view of the data folder signs out", false, true},
  };
  int round = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    ++round;
    const fs::path view_home = home_.path() / ("view-" + std::to_string(round));
    std::unique_ptr<testing::Mount> view;
    if (c.through_a_view) {
      const fs::path data_home = home_.path() / ("data-" + std::to_string(round));
      fs::create_directories(data_home / testing::kIdentifier);
      view = testing::fuse_view(data_home, view_home);
      if (!view->problem().empty()) GTEST_SKIP() << "no FUSE view of a folder here: " << view->problem();
    }
    auto [window, renewed] = window_keeping_a_token(platform, round);
    ASSERT_FALSE(renewed.empty());
    fs::path link;
    for (const auto& entry : fs::directory_iterator(data_folder_))
      if (entry.path().filename().string().starts_with("kept-token.")) link = entry.path();
    ASSERT_FALSE(link.empty()) << read_text(log_file());
    if (c.spoiled) {
      for (const auto& s : spoilings) {
        SCOPED_TRACE(s.name);
        s.spoil(link);
        // The window's next try mends the link, or drops its copy.
        ASSERT_TRUE(wait_until([&] {
          std::error_code ec;
          return fs::read_symlink(link, ec) == runtime || tokens_left({runtime}, {renewed}).empty();
        }));
        EXPECT_FALSE(tokens_left({runtime}, {renewed}).empty()) << "the window dropped its copy";
      }
    }
    {
      vantrel::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
      std::optional<vantrel::testing::ScopedEnv> through;
      if (c.through_a_view) through.emplace("XDG_DATA_HOME", view_home.string());
      StartedProgram runner("vantrel-invoke", {"sign_out"});
      EXPECT_EQ(runner.end(), 0) << runner.output();
    }
    ASSERT_TRUE(limit_file_size(window->pid(), RLIM_INFINITY));
    close(*window);

    EXPECT_FALSE(platform.app_session_live()) << "the token kept is still good at the platform\n"
                                              << read_text(log_file());
    std::set<std::string> tokens;
    for (int n = 0; n <= platform.issued(Exchange::app_renewal); ++n) tokens.insert("r" + std::to_string(n));
    EXPECT_EQ(tokens_left({data_folder_.parent_path(), runtime}, tokens), std::vector<std::string>{})
        << read_text(log_file());
  }
}

// What a keep of a renewed token leaves when the program is killed at each of its moments, the disk
// full: the copy under its temporary name (at its rename), the copy and no link (before the link), the
// link under its temporary name (at its rename); and a copy as an earlier make named it. The next start
// finds the token: it renews from it, or ends the session with it, and leaves nothing behind.
TEST_F(DesktopSessionWrites, AKeepCutShortAtAnyMomentLeavesTheTokenFound) {
  const std::string session = "0123456789abcdef0123456789abcdef";
  const std::string copy = "vantrel-unsaved-token." + session + ".app";
  const std::string link = "kept-token." + session + ".app";
  const fs::path runtime = home_.path() / "runtime";
  // A link made at `at`, made `age` seconds ago.
  const auto leave = [](const std::string& target, const fs::path& at, int age = 0) {
    fs::create_symlink(target, at);
    const timespec made[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), made, AT_SYMLINK_NOFOLLOW), 0);
  };
  struct Case {
    const char* name;
    const char* command;
    bool runtime_folder;  // the next start runs where the token was kept, else with no runtime folder
    std::function<void(const fs::path& data, const std::string& token)> left;
  };
  const Case cases[] = {
      {"killed at the copy's rename", "app_me", true,
       [&](const fs::path&, const std::string& token) { leave(token, runtime / (copy + ".4242")); }},
      {"killed before the link", "app_me", true,
       [&](const fs::path&, const std::string& token) { leave(token, runtime / copy); }},
      {"killed at the link's rename", "app_me", false,
       [&](const fs::path& data, const std::string& token) {
         leave(token, runtime / copy);
         leave(runtime.string(), data / (link + ".4242"));
       }},
      {"an earlier make's copy", "app_me", false,
       [&](const fs::path& data, const std::string& token) {
         struct stat folder {};
         ASSERT_EQ(::stat(data.c_str(), &folder), 0);
         leave(token, runtime / ("vantrel-unsaved-token." + std::to_string(folder.st_dev) + "." +
                                 std::to_string(folder.st_ino) + "." + session + ".app"));
         leave(runtime.string(), data / link);
       }},
      {"killed at the copy's rename, beside the copy it replaces, then a sign-out", "sign_out", false,
       [&](const fs::path& data, const std::string& token) {
         leave("r-older", runtime / copy, 60);
         leave(token, runtime / (copy + ".4242"));
         leave(runtime.string(), data / link);
       }},
  };
  int round = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    // The data folder holds the token the kept one replaced, which the platform no longer takes.
    use_signed_in_folder(++round, "app-refresh-token", "r-retired");
    std::ofstream(data_folder_ / "session-secrets.json") << R"({"session":")" << session << R"(","ended":[]})";
    c.left(data_folder_, platform.app_token());
    {
      std::optional<vantrel::testing::ScopedEnv> no_runtime;
      if (!c.runtime_folder) no_runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
      StartedProgram next("vantrel-invoke", {c.command});
      EXPECT_EQ(next.end(), 0) << next.output() << read_text(log_file());
      if (std::string(c.command) == "app_me") {
        EXPECT_NE(next.output().find("\"member_id\":6"), std::string::npos) << next.output();
      }
    }
    EXPECT_EQ(platform.refused(Exchange::app_renewal), 0) << read_text(log_file());
    if (std::string(c.command) == "sign_out") {
      EXPECT_FALSE(platform.app_session_live()) << read_text(log_file());
    } else {
      EXPECT_EQ(read_text(token_file()), platform.app_token()) << read_text(log_file());
    }
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(runtime))
      if (entry.path().filename().string().starts_with("vantrel-unsaved-token")) copies.push_back(entry.path());
    for (const auto& left : copies) {
      ADD_FAILURE() << left << " is left";
      fs::remove(left);
    }
    for (const auto& entry : fs::directory_iterator(data_folder_))
      EXPECT_FALSE(entry.is_symlink()) << entry.path() << " is left";
  }
}

// A runner signs in as another account while another signs out. Staged: the sign-in's pair is kept
// while the sign-out is between its token files and its answer (another program holds the folder's
// lock, so the sign-out goes on without it and the sign-in waits for it, and then state.json's turn,
// which the sign-out takes after the record). Then started 0-90 ms apart either way. However their steps
// interleave, the folder ends in one whole state, the account it shows being the one it acts as, and
// the sign-out says nothing of files the sign-in made. The folder is one this make recorded.
TEST_F(DesktopSessionWrites, ASignInAndASignOutAtOnceEndInOneWholeState) {
  struct Case {
    bool staged;
    int apart_ms;
    bool sign_in_first;
  };
  const Case cases[] = {{true, 0, true}, {false, 0, true}, {false, 60, true}, {false, 30, false}, {false, 90, false}};
  const std::vector<std::string> sign_in = {"sign_in", R"({"email":"v@x.io","password":"pw"})"};
  const std::vector<std::string> sign_out = {"sign_out"};
  int round = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staged ? std::string("the sign-in kept while the sign-out ends")
                          : std::to_string(c.apart_ms) + " ms apart, the sign-" + (c.sign_in_first ? "in" : "out") +
                                " first");
    RotatingSessions platform(fake_);
    use_signed_in_folder(++round, "app-refresh-token", platform.app_token());
    std::ofstream(data_folder_ / "state.json") << "{}";
    std::ofstream(data_folder_ / "session-secrets.json")
        << R"({"session":"5e55)" << round << R"(","account":{"email":"u@x.io"},"ended":[]})";
    std::optional<StartedProgram> in, out;
    if (c.staged) {
      UniqueFd other(::open((data_folder_ / "app-refresh-token.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_TRUE(other && ::flock(other.get(), LOCK_EX) == 0);
      std::optional<StateFileTurn> turn(std::in_place, data_folder_ / "state.json");
      const size_t logged = read_text(log_file()).size();
      in.emplace("vantrel-invoke", sign_in);
      ASSERT_TRUE(wait_until([&] { return logged_since(logged, kWaits); })) << read_text(log_file());
      out.emplace("vantrel-invoke", sign_out);
      ASSERT_TRUE(wait_until([&] { return !fs::exists(data_folder_ / "device-token"); })) << out->output();
      other.reset();
      ASSERT_TRUE(wait_until([&] { return read_text(token_file()) == platform.app_token(kOtherAccount); }))
          << read_text(log_file());
      turn.reset();
    } else {
      (c.sign_in_first ? in : out).emplace("vantrel-invoke", c.sign_in_first ? sign_in : sign_out);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.apart_ms));
      (c.sign_in_first ? out : in).emplace("vantrel-invoke", c.sign_in_first ? sign_out : sign_in);
    }
    EXPECT_EQ(in->end(), 0) << in->output();
    EXPECT_EQ(out->end(), 0) << out->output() << read_text(log_file());
    EXPECT_EQ(out->output().find("could not be deleted"), std::string::npos) << out->output();

    StartedProgram next("vantrel-invoke", {"get_state"});
    EXPECT_EQ(next.end(), 0) << next.output();
    const std::string state = next.output();
    // Signed in as the account the sign-in chose, or signed out of it when the sign-out came after.
    EXPECT_NE(state.find(R"("email":"v@x.io")"), std::string::npos) << state << read_text(log_file());
    if (state.find(R"("signedIn":true)") != std::string::npos) {
      EXPECT_EQ(read_text(token_file()), platform.app_token(kOtherAccount)) << read_text(log_file());
    } else {
      EXPECT_FALSE(fs::exists(token_file())) << read_text(log_file());
      EXPECT_FALSE(fs::exists(data_folder_ / "device-token")) << read_text(log_file());
    }
  }
}

// A runner signs in as another account on a folder signed in as the first: alone; after another runner's
// renewed token was kept outside the data folder on a full disk; beside a window that holds the first
// account. The session it replaces ends at the platform as a sign-out would end it, and no token of it is
// left anywhere.
TEST_F(DesktopSessionWrites, ASignInOverASessionEndsItAtThePlatform) {
  enum class Before { nothing, a_token_kept_on_a_full_disk, a_window };
  struct Case {
    const char* name;
    Before before;
  };
  const Case cases[] = {
      {"a runner alone", Before::nothing},
      {"a runner, after another kept the renewed token on a full disk", Before::a_token_kept_on_a_full_disk},
      {"a runner beside a window", Before::a_window},
  };
  const fs::path ignoring = launcher_ignoring_a_full_disk();
  const std::string invoke = VANTREL_BINARY_DIR "/vantrel-invoke";
  int round = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    use_signed_in_folder(++round, "app-refresh-token", platform.app_token());
    std::unique_ptr<StartedProgram> window;
    if (c.before == Before::a_token_kept_on_a_full_disk) {
      // The runner that kept it has ended since (killed here, rather than waited for while it saves).
      StartedProgram full(ignoring.string(), {"full", invoke, "app_me"});
      ASSERT_TRUE(wait_until([&] {
        const std::string renewed = platform.handed_out(Exchange::app_renewal);
        return !renewed.empty() && !tokens_left({home_.path() / "runtime"}, {renewed}).empty();
      })) << read_text(log_file());
      ASSERT_EQ(::kill(full.pid(), SIGKILL), 0);
      (void)full.end();
    }
    if (c.before == Before::a_window) {
      window = open_window();
      ASSERT_TRUE(wait_until([&] { return platform.issued(Exchange::app_renewal) == 1; }))
          << read_text(log_file());
    }
    ASSERT_TRUE(platform.app_session_live());
    StartedProgram runner(invoke, {"sign_in", R"({"email":"v@x.io","password":"secret"})"});
    EXPECT_EQ(runner.end(), 0) << runner.output() << read_text(log_file());
    if (window) close(*window);

    EXPECT_FALSE(platform.app_session_live()) << "the platform still takes " << platform.app_token() << "\n"
                                              << read_text(log_file());
    EXPECT_TRUE(platform.app_session_live(kOtherAccount));
    std::set<std::string> tokens;
    for (int n = 0; n <= platform.issued(Exchange::app_renewal); ++n) tokens.insert("r" + std::to_string(n));
    EXPECT_EQ(tokens_left({data_folder_, home_.path() / "runtime"}, tokens), std::vector<std::string>{});
  }
}

// A runner's renewed token that neither its data folder nor a runtime folder could keep (a full disk, no
// runtime folder of the user's) is lost at its end, as it says; it is ended at the platform first, so that
// it is not left good there, held by no one.
TEST_F(DesktopSessionWrites, ARenewedTokenKeptNowhereIsEndedAtThePlatformBeforeTheEnd) {
  RotatingSessions platform(fake_);
  use_signed_in_folder(80, "app-refresh-token", platform.app_token());
  vantrel::testing::ScopedEnv no_runtime_folder("XDG_RUNTIME_DIR", std::nullopt);
  StartedProgram runner(launcher_ignoring_a_full_disk().string(),
                        {"full", VANTREL_BINARY_DIR "/vantrel-invoke", "app_me"});
  EXPECT_NE(runner.end(), 0) << runner.output();
  EXPECT_NE(runner.output().find("is lost"), std::string::npos) << runner.output();
  EXPECT_FALSE(platform.app_session_live())
      << "the renewed token kept nowhere is still good at the platform: " << platform.app_token() << "\n"
      << read_text(log_file());
}

}  // namespace
}  // namespace vantrel::platform
