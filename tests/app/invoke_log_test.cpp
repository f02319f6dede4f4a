// What the runner leaves behind: no command's arguments in the log, on standard error, in a
// diagnostics export or anywhere else under its home folder, a restart still seen in the log, and the
// lines a command logged in the file when it answers, whatever becomes of its standard error.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "shell/log.hpp"
#include "support/change_times.hpp"
#include "support/child_processes.hpp"
#include "support/fake_platform.hpp"
#include "support/folder_snapshot.hpp"
#include "support/full_pipe.hpp"
#include "support/invoke_process.hpp"
#include "support/limited_invoke.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/text_files.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRun;

// Secrets the log's masking leaves as they are: only never writing them keeps them out.
constexpr const char* kPassword = "Sup3rSecretPw";
constexpr const char* kRefreshToken = "plum-harbor-refresh-77";
constexpr const char* kWebhookSecret = "whsec-lantern-fig-19";
constexpr const char* kCredential = "twilio-auth-cobalt-42";
constexpr const char* kCacheName = "cache-entry-saffron";
constexpr const char* kSecrets[] = {kPassword, kRefreshToken, kWebhookSecret, kCredential, kCacheName};

TEST(InvokeLog, NoCommandArgumentReachesTheHomeFolderStandardErrorOrAnExport) {
  for (const char* secret : kSecrets) ASSERT_EQ(log::redact(secret), secret);
  testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/signin")
      .reply(401, R"({"error":{"message":"That email and password do not match."}})")
      .times(1)
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  // Each later run restores the session from its refresh token.
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
  fake.on("PUT", "/v1/workspace/delegation").reply(200, R"({"data":{}})");
  fake.on("POST", "/v1/webhooks").reply(422, R"({"error":{"message":"That endpoint did not answer."}})");
  fake.on("PUT", "/v1/integrations/twilio").reply(500, R"({"error":{"message":"The vault is down."}})");

  platform::testing::ScratchFolder home;
  const std::string environment = "HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                                  "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_CONFIG_HOME='" +
                                  (home / "config").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() +
                                  "' TARNWICK_APP_API_URL='" + fake.base_url() + "' TARNWICK_CRM_URL='" +
                                  fake.base_url() + "'";
  const fs::path log_file = home / "state/com.tarnwick.vantrel/logs/vantrel.log";
  std::string errors;
  const auto run = [&](const std::string& args) {
    const ProcessRun r = testing::run_invoke(args, environment);
    errors += r.err;
    return r;
  };

  const std::string sign_in = std::string(R"(sign_in '{"email":"ann@x.test","password":")") + kPassword + "\"}'";
  EXPECT_EQ(run(sign_in).exit_code, 1);  // refused by the platform, with its sentence on standard error
  EXPECT_EQ(run(sign_in).exit_code, 0);
  run(std::string(R"(app_connect_delegation '{"input":{"provider":"google","refreshToken":")") + kRefreshToken +
      "\"}}'");
  run(std::string(R"(create_webhook '{"fields":{"name":"Orders","endpoint_url":"https://hooks.test/in",)") +
      R"("auth_type":"hmac","auth_value":")" + kWebhookSecret + "\"}}'");
  run(std::string(R"(app_save_integration '{"provider":"twilio","patch":{"authToken":")") + kCredential + "\"}}'");
  run(std::string(R"(cache_write '{"name":")") + kCacheName + R"(","json":"{}"}')");
  // Every command reached the platform, secrets and all.
  for (const char* secret : {kPassword, kRefreshToken, kWebhookSecret, kCredential}) {
    bool sent = false;
    for (const auto& request : fake.requests()) sent = sent || request.body.find(secret) != std::string::npos;
    EXPECT_TRUE(sent) << secret;
  }

  const ProcessRun exported = run(R"(export_diagnostics '{"client":{"screen":"settings"}}')");
  ASSERT_EQ(exported.exit_code, 0) << exported.out << exported.err;
  const auto path = json::parse(exported.out);
  ASSERT_TRUE(path && path->is_string()) << exported.out;
  const std::string export_text = testing::read_text(path->get<std::string>());
  // The export holds the log's tail, the failures among it.
  EXPECT_NE(export_text.find("POST /v1/auth/signin -> 401"), std::string::npos) << export_text;
  EXPECT_NE(export_text.find("PUT /v1/integrations/twilio -> 500"), std::string::npos) << export_text;

  // A restart from the runner is seen in the log: the runner saying so, then the desktop program's
  // start line. The runner itself writes none.
  const std::string log_before = testing::read_text(log_file);
  EXPECT_EQ(log_before.find("started from"), std::string::npos) << log_before;
  if (testing::Xvfb::instance().running()) {
    EXPECT_EQ(run("'plugin:process|restart'").exit_code, 0);
    const size_t ended = testing::wait_for_text(log_file,
                                                "the command runner restarts the desktop program: its state "
                                                "saved, its engines stopped, its log closed");
    ASSERT_NE(ended, std::string::npos) << testing::read_text(log_file);
    const std::string started = "vantrel 1.3.65 started from " VANTREL_BINARY_DIR ", process ";
    const size_t start = testing::wait_for_text(log_file, started, ended);
    ASSERT_NE(start, std::string::npos) << testing::read_text(log_file);
    const std::string log = testing::read_text(log_file);
    const pid_t pid = std::atoi(log.c_str() + start + started.size());
    ASSERT_GT(pid, 0);
    EXPECT_NE(log.find(", process " + std::to_string(pid) + ", no arguments\n", start), std::string::npos) << log;
    ::kill(pid, SIGKILL);
  }

  const auto files = testing::snapshot_folder(home.path());
  ASSERT_TRUE(files.contains("state/com.tarnwick.vantrel/logs/vantrel.log"));
  for (const char* secret : kSecrets) {
    EXPECT_EQ(errors.find(secret), std::string::npos) << secret << " on standard error:\n" << errors;
    for (const auto& [file, content] : files)
      EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << file;
  }
}

// A command of 100 page lines of 1 kB each, and how many of them the log holds.
std::string log_lines_payload() {
  std::string lines;
  for (int i = 0; i < 100; ++i)
    lines += std::string(i == 0 ? "" : ",") + R"({"level":"info","message":"runner line )" +
             std::to_string(i) + " " + std::string(1000, 'w') + "\"}";
  return R"({"lines":[)" + lines + "]}";
}

int runner_lines_in(const std::string& log) {
  int found = 0;
  for (int i = 0; i < 100; ++i)
    found += log.find(" INFO renderer runner line " + std::to_string(i) + " ") != std::string::npos ? 1 : 0;
  return found;
}

// The runner answers once the lines a command logged are in the log: ended right after its answer (a
// script's timeout, `kill`), it has lost none of them. Its standard error, where the log copies each
// line and the runner writes its events, is a pipe of one page, empty or full before the runner starts
// (a paused terminal, a stuck collector), and read only once the runner waits for it: the log's copies
// of its lines hold nothing up (what they could not write is in the file), and the runner's own lines
// wait for the reader and then go on.
TEST(InvokeLog, TheRunnerAnswersWithItsLinesInTheLogWhateverBecomesOfItsStandardError) {
  struct Case {
    const char* command;
    bool full_from_the_start;
  };
  const Case cases[] = {
      {"log_lines", false},
      {"log_lines", true},
      {"get_state", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) +
                 (c.full_from_the_start ? ", full from the start" : ", empty at the start"));
    const bool log_lines = c.command == std::string_view("log_lines");
    platform::testing::ScratchFolder home;
    const fs::path log_file = home / "state/com.tarnwick.vantrel/logs/vantrel.log";
    const std::vector<std::string> arguments{"--data-dir", (home / "data").string(), c.command,
                                             log_lines ? log_lines_payload() : "{}"};
    const std::vector<std::string> environment_words{
        "HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string()};
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(err[1], F_SETPIPE_SZ, 4096), 0);
    if (c.full_from_the_start) {
      ASSERT_TRUE(testing::fill_pipe(err[1]));
    }
    const pid_t pid = testing::spawn_invoke(arguments, environment_words, out[1], err[1]);
    const bool spawned = pid > 0;
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_TRUE(spawned);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);

    std::string answer;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (const ssize_t n = ::read(out[0], buffer, sizeof buffer); n > 0) {
        answer.append(buffer, std::size_t(n));
        continue;
      }
      int waiting = 0;
      // The runner waits for room on its standard error and has not answered: it goes on.
      if (::ioctl(err[0], FIONREAD, &waiting) == 0 && waiting > 0 && testing::all_threads_sleep(pid)) {
        while (::read(err[0], buffer, sizeof buffer) > 0) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string logged = testing::read_text(log_file);
    ::kill(pid, SIGTERM);
    ::close(err[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    if (log_lines) {
      EXPECT_EQ(answer, "null\n");
      EXPECT_EQ(runner_lines_in(logged), 100) << "lines in the log when the runner answered";
    } else {
      EXPECT_TRUE(answer.starts_with("{\"signedIn\":false,") && answer.ends_with("}\n")) << answer;
    }
  }
}

// After su or runuser in a terminal, the terminal belongs to another user than the runner, which
// cannot open it again; it takes nothing for a while (paused with Ctrl-S, as a stalled ssh connection
// or a suspended terminal emulator leave it once full). The runner's own lines wait for it, and once it
// takes lines again the runner answers, with the lines it logged in the file, whether the terminal
// controls its session or not.
TEST(InvokeLog, TheRunnerAnswersOnATerminalOfAnotherUserPausedForAWhile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the runner as another user than its terminal's";
  for (const bool controlling : {false, true}) {
    SCOPED_TRACE(controlling ? "the terminal controls the runner's session"
                             : "a terminal of another session");
    const auto pty = testing::open_pseudo_terminal();
    ASSERT_TRUE(pty);
    const platform::UniqueFd& terminal = pty.terminal;
    platform::testing::ScratchFolder home;
    for (const char* command : {"get_state", "log_lines"}) {
      SCOPED_TRACE(command);
      const bool log_lines = command == std::string_view("log_lines");
      ASSERT_EQ(::tcflow(terminal.get(), TCOOFF), 0);
      // Once the runner waits, the terminal goes on and its master end is read.
      std::string shown;
      const testing::WhenChildWaits user_back("vantrel-invoke", [&](const std::atomic<bool>& stop) {
        ::tcflow(terminal.get(), TCOON);
        testing::read_until(pty.master.get(), stop, shown);
      });
      const auto run = testing::run_invoke_limited(
          {.seconds = 60}, home.path(),
          {"--data-dir", (home / "data").string(), command, log_lines ? log_lines_payload() : "{}"}, {},
          {.fd = terminal.get(), .controlling_terminal = controlling});
      ASSERT_TRUE(run) << "the runner could not be run as another user";
      EXPECT_EQ(run->exit_code, 0) << run->out;
      if (log_lines) {
        EXPECT_EQ(run->out, "null\n");
        EXPECT_EQ(runner_lines_in(testing::read_text(home / "state/com.tarnwick.vantrel/logs/vantrel.log")),
                  100);
      } else {
        EXPECT_TRUE(run->out.starts_with("{\"signedIn\":false,")) << run->out;
      }
    }
  }
}

// Two runners of the user's in `home`, one after the other, each logging "runner N {when}" (as the
// user the home is given to, when run by root; the files of `not_given` keep their owners): both end
// with exit 0, and their lines are in the file at `log`.
void runners_log(const fs::path& home, const fs::path& log, const std::vector<fs::path>& not_given,
                 const std::string& when) {
  for (int runner = 0; runner < 2; ++runner) {
    const auto run = testing::run_invoke_limited(
        {.seconds = 60}, home,
        {"--data-dir", (home / "data").string(), "log_lines",
         R"({"lines":[{"level":"info","message":"runner )" + std::to_string(runner) + " " + when + R"("}]})"},
        {}, {}, not_given);
    ASSERT_TRUE(run) << "the runner could not be run as another user";
    EXPECT_EQ(run->exit_code, 0) << run->err;
  }
  const std::string logged = testing::read_text(log);
  for (int runner = 0; runner < 2; ++runner)
    EXPECT_NE(logged.find(" INFO renderer runner " + std::to_string(runner) + " " + when + "\n"),
              std::string::npos)
        << logged;
}

// What stands at the log's name and the user's programs cannot open or will not write: root's file,
// owner-only, as `sudo -E vantrel-invoke` leaves it; a second name of the log elsewhere, as a snapshot
// or a de-duplication tool makes; a link. The user's next runners set it aside, never through a link,
// and each one's lines are in a new log, which says once what was set aside.
TEST(InvokeLog, TheNextRunnersSetAsideALogFileTheyCannotWriteAndLogInANewOne) {
  const auto write = [](const fs::path& path, std::string_view text) { std::ofstream(path) << text; };
  struct Case {
    std::string_view name;
    std::string_view was;
    // What the file set aside holds; empty for a link, which is removed.
    std::string_view set_aside;
    // A file elsewhere in the home that keeps what it holds, and that text.
    std::string_view outside, outside_text;
  };
  const Case cases[] = {
      {"root's file", "a file of another user", "root's line\n", "", ""},
      {"a second name elsewhere", "a file with another name elsewhere", "before the snapshot\n",
       "snapshot/vantrel.log", "before the snapshot\n"},
      {"a link", "a link", "", "notes.txt", "the user's notes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "root's file" && ::geteuid() != 0) continue;
    platform::testing::ScratchFolder home;
    const fs::path logs = home / "state/com.tarnwick.vantrel/logs";
    const fs::path log = logs / "vantrel.log";
    fs::create_directories(logs);
    fs::create_directories(home / "snapshot");
    // The files that keep their owner when the home is given to the user the runners run as.
    std::vector<fs::path> not_given;
    if (c.name == "root's file") {
      write(log, c.set_aside);
      fs::permissions(log, fs::perms(0600));
      not_given.push_back(log);
    } else if (c.name == "a link") {
      write(home.path() / c.outside, c.outside_text);
      fs::create_symlink(home.path() / c.outside, log);
    } else {
      write(log, c.set_aside);
      fs::create_hard_link(log, home.path() / c.outside);
    }
    runners_log(home.path(), log, not_given, "after it");
    const std::string logged = testing::read_text(log);
    const std::string said = "WARN shell the log could not be written to " + log.string() + ", which was " +
                             std::string(c.was) + ": ";
    EXPECT_NE(logged.find(said), std::string::npos) << logged;
    EXPECT_EQ(logged.find(said), logged.rfind(said)) << logged;
    std::vector<std::string> set_aside;
    for (const auto& entry : fs::directory_iterator(logs))
      if (entry.path().filename().string().starts_with("vantrel.log.set-aside-"))
        set_aside.push_back(testing::read_text(entry.path()));
    EXPECT_EQ(set_aside,
              c.set_aside.empty() ? std::vector<std::string>{} : std::vector{std::string(c.set_aside)});
    if (!c.outside.empty()) {
      EXPECT_EQ(testing::read_text(home.path() / c.outside), c.outside_text);
    }
  }
}

// Four runs under `sudo -E` of an earlier build each left a log file of root's at the log's name, and
// the user's runners set each aside: the names beside the log for what is set aside hold root's old
// logs, and root's newest stands at the log's name. The user's next runners log all the same: the
// oldest of root's set-aside logs gives way for the one at the name, and a new log is started.
TEST(InvokeLog, RunnersLogWhenRootsOldLogsTakeEveryNameBesideTheLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can leave files of another user than the runners'";
  platform::testing::ScratchFolder home;
  const fs::path logs = home / "state/com.tarnwick.vantrel/logs";
  const fs::path log = logs / "vantrel.log";
  fs::create_directories(logs);
  std::vector<fs::path> roots;
  for (int n = 1; n <= 5; ++n) {
    const fs::path path = n == 5 ? log : fs::path(log.string() + ".set-aside-" + std::to_string(n));
    if (!roots.empty()) {
      ASSERT_TRUE(testing::wait_for_a_later_change_time(roots.back()));
    }
    std::ofstream(path) << "root's run " << n << "\n";
    fs::permissions(path, fs::perms(0600));
    roots.push_back(path);
  }
  runners_log(home.path(), log, roots, "after root");
  std::vector<std::string> set_aside;
  for (const auto& entry : fs::directory_iterator(logs))
    if (entry.path().filename().string().starts_with("vantrel.log.set-aside-"))
      set_aside.push_back(testing::read_text(entry.path()));
  std::sort(set_aside.begin(), set_aside.end());
  EXPECT_EQ(set_aside, (std::vector<std::string>{"root's run 2\n", "root's run 3\n", "root's run 4\n",
                                                 "root's run 5\n"}));
}

// On a machine without a Secret Service every run keeps the session's secrets in owner-only files and
// says so: once a day for each data folder, not at every run.
TEST(InvokeLog, AMissingSecretServiceIsSaidOnceADayForEachDataFolder) {
  platform::testing::ScratchFolder home;
  const std::vector<std::string> environment{
      "HOME=" + home.path().string(), "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus"};
  const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (const char* data : {"data", "data", "other-data", "data", "other-data"}) {
    const pid_t pid = testing::spawn_invoke({"--data-dir", (home / data).string(), "get_state"}, environment,
                                            null.get(), null.get());
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << data;
  }
  const std::string logged = testing::read_text(home / "state/com.tarnwick.vantrel/logs/vantrel.log");
  size_t said = 0;
  for (size_t at = 0; (at = logged.find("secrets: no Secret Service", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 2u) << logged;
  EXPECT_NE(logged.find((home / "other-data").string()), std::string::npos) << logged;
}

// Twenty runners started at once, each on a data folder of its own, on a day when seventy other data
// folders were told of already: each says it once, however their reads and writes of what was said
// today fall, and says it no more when started again.
TEST(InvokeLog, AMissingSecretServiceIsSaidOnceForEachOfManyDataFoldersStartedAtOnce) {
  platform::testing::ScratchFolder home;
  const std::vector<std::string> environment{
      "HOME=" + home.path().string(), "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus"};
  const fs::path logs = home / "state/com.tarnwick.vantrel/logs";
  fs::create_directories(logs);
  {
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    char date[16] = "";
    ASSERT_NE(::gmtime_r(&now, &day), nullptr);
    ASSERT_NE(std::strftime(date, sizeof date, "%Y-%m-%d", &day), 0u);
    std::ofstream said_before(logs / "said-today");
    for (int i = 0; i < 70; ++i) said_before << date << " said of the data folder /elsewhere/" << i << "\n";
  }
  constexpr int kFolders = 20;
  const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (int round = 0; round < 2; ++round) {
    std::vector<pid_t> runners;
    for (int i = 0; i < kFolders; ++i) {
      const pid_t pid =
          testing::spawn_invoke({"--data-dir", (home / fmt::format("data-{:02}", i)).string(), "get_state"},
                                environment, null.get(), null.get());
      ASSERT_GT(pid, 0);
      runners.push_back(pid);
    }
    for (const pid_t pid : runners) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
  // Each data folder's line, by the folder's two digits.
  std::map<std::string, int> said;
  std::istringstream logged(testing::read_text(logs / "vantrel.log"));
  for (std::string line; std::getline(logged, line);) {
    const size_t at = line.find(home.path().string() + "/data-");
    if (line.find("secrets: no Secret Service") != std::string::npos && at != std::string::npos)
      ++said[line.substr(at + home.path().string().size() + 6, 2)];
  }
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = fmt::format("{:02}", i);
    EXPECT_EQ(said[folder], 1) << "data-" << folder;
  }
}

}  // namespace
}  // namespace vantrel
