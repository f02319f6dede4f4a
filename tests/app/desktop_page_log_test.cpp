#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "context/asset_table.hpp"
#include "features/registry.hpp"
#include "platform/child_process.hpp"
#include "platform/folders.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/scratch_folder.hpp"
#include "scratch_desktop.hpp"
#include "shell/diagnostics.hpp"
#include "shell/log.hpp"
#include "shell/run.hpp"
#include "support/gtk_host.hpp"
#include "support/invoke_process.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel::shell::page_log {
namespace {

using testing::options_in;
using testing::start_on_embedded_interface;

// The text of the open log's current file; empty while there is none.
std::string log_file_text() {
  const auto folder = log::current_dir();
  if (!folder) return {};
  for (const auto& entry : std::filesystem::directory_iterator(*folder))
    if (entry.path().extension() == ".log") return vantrel::testing::read_text(entry.path());
  return {};
}

constexpr std::string_view kHeld = "sess.7f3a9c0d.access.plum-harbor.2291.b8e4";
constexpr std::string_view kMark = "page-line-mark";

// One window on the embedded interface for the tests below, the log's echo in a file of its own. The
// windows' thread can hold the echo (flockfile): the log's thread then writes no more than the line it
// is echoing, while the windows' own lines still go through.
class DesktopPageLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    host_ = vantrel::testing::gtk_host_on_xvfb().release();
    if (host_ == nullptr) return;
    scratch_ = new platform::testing::ScratchFolder;
    if (before_start_) before_start_(scratch_->path());
    log::mask_held_secret(kHeld);
    log::testing::reset();
    echo_ = std::tmpfile();
    log::testing::set_echo(echo_);
    desktop_ = new Desktop(*host_, options_in(scratch_->path()));
    features::register_all_commands(desktop_->commands());
    desktop_->assemble();
    if (!start_on_embedded_interface(*desktop_)) return;
    desktop_->bridge()->set_answer_observer(
        [](const std::string&, const std::string& name, bool, const std::string&) {
          host_->post([name] { ++answers_[name]; });
        });
    started_ = vantrel::testing::run_until(*host_, [] { return answers_["get_state"] > 0; });
  }
  static void TearDownTestSuite() {
    delete desktop_;
    log::testing::reset();
    if (echo_ != nullptr) std::fclose(echo_);
    delete scratch_;
    delete host_;
  }
  void SetUp() override {
    if (host_ == nullptr) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
    ASSERT_TRUE(started_) << "the page never loaded";
  }

  // The text of a diagnostics export the page asks for; empty when none was made.
  static std::string exported_diagnostics() {
    std::filesystem::path exported;
    set_file_revealer([&](const std::filesystem::path& path) -> Result<void> {
      exported = path;
      return {};
    });
    const int exports_before = answers_["export_diagnostics"];
    const bool asked = host_
                           ->run_script("main", R"JS(
        window.__vantrel_invoke("export_diagnostics", JSON.stringify({ client: null }));)JS")
                           .has_value();
    const bool answered = asked && vantrel::testing::run_until(*host_, [&] {
                            return answers_["export_diagnostics"] > exports_before;
                          });
    set_file_revealer(nullptr);
    EXPECT_TRUE(answered) << "the export was not answered";
    return exported.empty() ? std::string() : vantrel::testing::read_text(exported);
  }

  // The page sends `count` lines, "{text} {i}", in one call; true once the call was answered and the
  // lines written.
  static bool send_page_lines(const std::string& text, int count) {
    const int lines_before = answers_["log_lines"];
    if (!host_->run_script("main", fmt::format(R"JS(
        {{
          const lines = [];
          for (let i = 0; i < {}; ++i) lines.push({{ level: "info", message: "{} " + i }});
          window.__vantrel_invoke("log_lines", JSON.stringify({{ lines }}));
        }})JS",
                                               count, text)))
      return false;
    const bool answered =
        vantrel::testing::run_until(*host_, [&] { return answers_["log_lines"] > lines_before; });
    log::flush();
    return answered;
  }

  // Run on the scratch folder before the window starts.
  static inline void (*before_start_)(const std::filesystem::path& root) = nullptr;
  static inline platform::WindowHost* host_ = nullptr;
  static inline platform::testing::ScratchFolder* scratch_ = nullptr;
  static inline std::FILE* echo_ = nullptr;
  static inline Desktop* desktop_ = nullptr;
  static inline bool started_ = false;
  // The calls answered so far, by name, counted on the windows' thread.
  static inline std::map<std::string, int> answers_;
};

// A page line of 4 MB, all of it a secret the program holds, sent through the bridge as the page sends
// it: the window answers the page's next command while the line is not yet written (the log's thread is
// held in the echo of a line before it), and the line then reaches the log cut to its limit and masked.
TEST_F(DesktopPageLog, AHugePageLineOfHeldSecretsLeavesTheWindowAnswering) {
  const int states_before = answers_["get_state"];
  const int lines_before = answers_["log_lines"];
  bool written_when_state_answered = true;
  flockfile(echo_);
  ASSERT_TRUE(host_->run_script("main", fmt::format(R"JS(
      const message = "{} " + "{} ".repeat(Math.ceil(4 * 1024 * 1024 / {}));
      window.__vantrel_invoke("log_lines", JSON.stringify({{ lines: [{{ level: "info", message: "held" }}] }}));
      window.__vantrel_invoke("log_lines", JSON.stringify({{ lines: [{{ level: "info", message }}] }}));
      window.__vantrel_invoke("get_state", "{{}}");)JS",
                                                    kMark, kHeld, kHeld.size() + 1)));
  const bool answered = vantrel::testing::run_until(*host_, [&] {
    if (answers_["get_state"] == states_before) return false;
    written_when_state_answered = log_file_text().find(kMark) != std::string::npos;
    return true;
  });
  funlockfile(echo_);
  ASSERT_TRUE(answered) << "the window did not answer get_state after the long line";
  EXPECT_EQ(answers_["log_lines"], lines_before + 2);
  EXPECT_FALSE(written_when_state_answered) << "the line was written before the window answered";
  ASSERT_TRUE(vantrel::testing::run_until(*host_, [&] {
    return log_file_text().find(kMark) != std::string::npos;
  })) << "the line never reached the log";
  const std::string file = log_file_text();

  std::string expected = std::string(kMark) + " ";
  while (expected.size() < log::kMessageCharLimit) expected += "[redacted] ";
  expected.resize(log::kMessageCharLimit);
  expected = " INFO renderer " + expected + "\n";
  const auto at = file.find(" INFO renderer " + std::string(kMark));
  ASSERT_NE(at, std::string::npos) << file;
  EXPECT_EQ(file.substr(at, expected.size()), expected);
  EXPECT_EQ(file.find("plum-harbor"), std::string::npos);
}

// A page that sends log_lines without awaiting the answers, faster than the log writes (its thread is
// held): what waits stays within the bound, the window answers every call, and once the log's thread
// goes on, one line says how many lines were dropped.
TEST_F(DesktopPageLog, AFloodOfUnawaitedPageLinesStaysWithinTheBound) {
  constexpr int kFit = int(log::kPageLinesWaitingBytes >> 20);
  constexpr int kSent = kFit + 8;
  const int lines_before = answers_["log_lines"];
  flockfile(echo_);
  // Just under 1 MiB a line: 32 of them fit.
  ASSERT_TRUE(host_->run_script("main", fmt::format(R"JS(
      const filler = " flood".repeat(Math.floor(({} - 1024) / 6));
      for (let i = 0; i < {}; ++i)
        window.__vantrel_invoke("log_lines", JSON.stringify({{ lines: [{{ level: "info", message: "flood-" + i + filler }}] }}));)JS",
                                                    1 << 20, kSent)));
  const bool answered =
      vantrel::testing::run_until(*host_, [&] { return answers_["log_lines"] == lines_before + kSent; });
  const std::size_t waiting = log::testing::page_lines_waiting_bytes();
  funlockfile(echo_);
  ASSERT_TRUE(answered) << "the window did not answer every call";
  EXPECT_LE(waiting, log::kPageLinesWaitingBytes);

  const std::string said = fmt::format("WARN shell the log dropped {} page lines", kSent - kFit);
  ASSERT_TRUE(vantrel::testing::run_until(*host_, [&] {
    return log_file_text().find(said) != std::string::npos;
  })) << "no line says what was dropped";
  const std::string file = log_file_text();
  EXPECT_EQ(file.find(said), file.rfind(said));
  EXPECT_NE(file.find(fmt::format(" INFO renderer flood-{} ", kFit - 1)), std::string::npos);
  EXPECT_EQ(file.find(fmt::format(" INFO renderer flood-{} ", kFit)), std::string::npos);
}

// Runners started beside the window rotate the log three times, as a day of runner calls would; the
// window's page sends lines after each rotation. Every line lands in the file that was the log when it
// was written, none in a copy a runner renamed or a file it deleted, and the diagnostics export holds
// them all. The test fills the current file to just under the limit before each runner, in place of
// the lines many runner calls would write: the runner's one long line then rotates it, and the page's
// short lines still fit after it.
TEST_F(DesktopPageLog, PageLinesFollowTheLogThatRunnersRotate) {
  const std::filesystem::path root = scratch_->path();
  const std::filesystem::path file = root / "state" / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto fill_to_just_under_the_limit = [&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    const std::size_t target = log::kSizeLimit - 4096;
    if (size + 1 < target) {
      const std::string filler = std::string(target - size - 1, 'f') + "\n";
      EXPECT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    }
    ::close(fd);
  };
  // 2000 three-byte characters: past the room the filler leaves.
  std::string long_message;
  for (std::size_t i = 0; i < log::kMessageCharLimit; ++i) long_message += "\u20ac";
  constexpr int kRotations = 3;
  constexpr int kLinesPerRound = 10;
  for (int round = 1; round <= kRotations; ++round) {
    fill_to_just_under_the_limit();
    const auto runner = vantrel::testing::run_invoke(
        fmt::format("--data-dir '{}' log_lines '{{\"lines\":[{{\"level\":\"info\",\"message\":\"{}\"}}]}}'",
                    (root / "runner-data").string(), long_message),
        fmt::format("XDG_STATE_HOME='{}' XDG_CONFIG_HOME='{}'", (root / "state").string(),
                    (root / "config").string()));
    ASSERT_EQ(runner.exit_code, 0) << runner.err;
    ASSERT_TRUE(std::filesystem::exists(log::rotated_path(file, round == 1 ? 1 : 2)))
        << "the runner did not rotate the log";
    fill_to_just_under_the_limit();
    const int lines_before = answers_["log_lines"];
    ASSERT_TRUE(host_->run_script("main", fmt::format(R"JS(
        {{
          const lines = [];
          for (let i = 0; i < {}; ++i) lines.push({{ level: "info", message: "after rotation {} line " + i }});
          window.__vantrel_invoke("log_lines", JSON.stringify({{ lines }}));
        }})JS",
                                                      kLinesPerRound, round)));
    ASSERT_TRUE(vantrel::testing::run_until(*host_, [&] { return answers_["log_lines"] > lines_before; }))
        << "round " << round;
    log::flush();
  }

  const std::string export_text = exported_diagnostics();
  ASSERT_FALSE(export_text.empty()) << "the export was not made";

  // The lines not where they belong, as "round.line".
  std::vector<std::string> not_in_their_file, not_exported;
  for (int round = 1; round <= kRotations; ++round) {
    // The file that was current when the round's lines were written, rotated once by each round after.
    const std::string text = vantrel::testing::read_text(log::rotated_path(file, kRotations - round));
    for (int i = 0; i < kLinesPerRound; ++i) {
      const std::string line = fmt::format(" INFO renderer after rotation {} line {}", round, i);
      if (text.find(line + "\n") == std::string::npos)
        not_in_their_file.push_back(fmt::format("{}.{}", round, i));
      if (export_text.find(line + "\"") == std::string::npos)
        not_exported.push_back(fmt::format("{}.{}", round, i));
    }
  }
  EXPECT_EQ(fmt::format("{}", fmt::join(not_in_their_file, " ")), "")
      << "page lines not in the file that was the log";
  EXPECT_EQ(fmt::format("{}", fmt::join(not_exported, " ")), "")
      << "page lines not in the diagnostics export";
}

// The program's state folder, or only its logs, removed while the window runs (`rm -rf`), and a runner
// started afterwards that makes the folder and the log again: the window's page lines after it are in
// the file, with the runner's, and in the window's diagnostics export.
TEST_F(DesktopPageLog, PageLinesReachTheLogAfterItsFolderWasRemoved) {
  const std::filesystem::path state = scratch_->path() / "state";
  const std::filesystem::path file = state / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  constexpr int kLines = 100;
  for (const char* removed : {"com.tarnwick.vantrel", "com.tarnwick.vantrel/logs"}) {
    SCOPED_TRACE(removed);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove_all(state / removed);
    ASSERT_TRUE(send_page_lines(fmt::format("removed {}", removed), 1));
    const auto runner = vantrel::testing::run_invoke(
        fmt::format("--data-dir '{}' log_lines '{{\"lines\":[{{\"level\":\"info\",\"message\":\"the runner "
                    "after {}\"}}]}}'",
                    (scratch_->path() / "runner-data").string(), removed),
        fmt::format("XDG_STATE_HOME='{}' XDG_CONFIG_HOME='{}'", state.string(),
                    (scratch_->path() / "config").string()));
    ASSERT_EQ(runner.exit_code, 0) << runner.err;
    ASSERT_TRUE(send_page_lines(fmt::format("after {} was removed, line", removed), kLines));

    const std::string export_text = exported_diagnostics();

    const std::string text = vantrel::testing::read_text(file);
    EXPECT_NE(text.find(fmt::format(" INFO renderer the runner after {}\n", removed)), std::string::npos)
        << text;
    int in_the_file = 0, exported_lines = 0;
    for (int i = 0; i < kLines; ++i) {
      const std::string line = fmt::format(" INFO renderer after {} was removed, line {}", removed, i);
      in_the_file += text.find(line + "\n") != std::string::npos ? 1 : 0;
      exported_lines += export_text.find(line + "\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(in_the_file, kLines) << "page lines in the log after the removal";
    EXPECT_EQ(exported_lines, kLines) << "page lines in the diagnostics export";
  }
}

// The window started while its log could not be opened: a link stood at the log's name, and nothing
// could be set aside beside it, folders of the user's standing at every name for what is set aside.
class DesktopPageLogStartedWithoutItsFile : public DesktopPageLog {
 protected:
  static void SetUpTestSuite() {
    before_start_ = [](const std::filesystem::path& root) {
      const std::filesystem::path logs = root / "state" / "com.tarnwick.vantrel" / "logs";
      for (int n = 1; n <= 4; ++n) {
        const std::filesystem::path kept = logs / fmt::format("vantrel.log.set-aside-{}", n);
        std::filesystem::create_directories(kept);
        std::ofstream(kept / "notes") << "the user's\n";
      }
      std::filesystem::create_symlink(root / "elsewhere", logs / "vantrel.log");
    };
    DesktopPageLog::SetUpTestSuite();
  }
};

// Once the link is gone and a runner made the log anew, the window's page lines are in it: the window
// tries the file again once something else stands at its name, as after it lost it.
TEST_F(DesktopPageLogStartedWithoutItsFile, PageLinesReachTheLogOnceItCanBeOpened) {
  const std::filesystem::path state = scratch_->path() / "state";
  const std::filesystem::path file = state / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  ASSERT_TRUE(std::filesystem::is_symlink(file));
  ASSERT_TRUE(send_page_lines("while the log could not be opened, line", 1));
  EXPECT_FALSE(std::filesystem::exists(scratch_->path() / "elsewhere"));

  std::filesystem::remove(file);
  const auto runner = vantrel::testing::run_invoke(
      fmt::format(
          R"(--data-dir '{}' log_lines '{{"lines":[{{"level":"info","message":"the runner made the log anew"}}]}}')",
          (scratch_->path() / "runner-data").string()),
      fmt::format("XDG_STATE_HOME='{}' XDG_CONFIG_HOME='{}'", state.string(),
                  (scratch_->path() / "config").string()));
  ASSERT_EQ(runner.exit_code, 0) << runner.err;
  constexpr int kLines = 100;
  ASSERT_TRUE(send_page_lines("once the log could be opened, line", kLines));
  const std::string text = vantrel::testing::read_text(file);
  int in_the_file = 0;
  for (int i = 0; i < kLines; ++i)
    in_the_file += text.find(fmt::format(" INFO renderer once the log could be opened, line {}\n", i)) !=
                           std::string::npos
                       ? 1
                       : 0;
  EXPECT_EQ(in_the_file, kLines) << "page lines in the log once it could be opened";
}

// The window started after four hard-link snapshots of the log folder (`cp -al`, as some backups make
// them) were each set aside, and a fifth left the log a second name: every name beside the log for
// what is set aside is taken, and the file at its name is one the log will not write.
class DesktopPageLogBesideFourSnapshots : public DesktopPageLog {
 protected:
  static void SetUpTestSuite() {
    before_start_ = [](const std::filesystem::path& root) {
      const std::filesystem::path logs = root / "state" / "com.tarnwick.vantrel" / "logs";
      const std::filesystem::path snapshots = root / "snapshots";
      std::filesystem::create_directories(logs);
      std::filesystem::create_directories(snapshots);
      for (int n = 1; n <= 5; ++n) {
        const std::filesystem::path kept = snapshots / std::to_string(n);
        std::ofstream(kept) << "snapshot " << n << "\n";
        std::filesystem::create_hard_link(
            kept, n == 5 ? logs / "vantrel.log" : logs / fmt::format("vantrel.log.set-aside-{}", n));
      }
    };
    DesktopPageLog::SetUpTestSuite();
  }
};

// The window's page lines and a runner's reach a new log file, and what the snapshots hold stays.
TEST_F(DesktopPageLogBesideFourSnapshots, PageLinesAndARunnersLinesReachANewLog) {
  const std::filesystem::path state = scratch_->path() / "state";
  const std::filesystem::path file = state / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  constexpr int kLines = 100;
  ASSERT_TRUE(send_page_lines("beside the snapshots, line", kLines));
  const auto runner = vantrel::testing::run_invoke(
      fmt::format(
          R"(--data-dir '{}' log_lines '{{"lines":[{{"level":"info","message":"the runner beside the snapshots"}}]}}')",
          (scratch_->path() / "runner-data").string()),
      fmt::format("XDG_STATE_HOME='{}' XDG_CONFIG_HOME='{}'", state.string(),
                  (scratch_->path() / "config").string()));
  ASSERT_EQ(runner.exit_code, 0) << runner.err;

  const std::string text = vantrel::testing::read_text(file);
  int in_the_file = 0;
  for (int i = 0; i < kLines; ++i)
    in_the_file +=
        text.find(fmt::format(" INFO renderer beside the snapshots, line {}\n", i)) != std::string::npos ? 1
                                                                                                         : 0;
  EXPECT_EQ(in_the_file, kLines) << "page lines in the log";
  EXPECT_NE(text.find(" INFO renderer the runner beside the snapshots\n"), std::string::npos) << text;
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(vantrel::testing::read_text(scratch_->path() / "snapshots" / std::to_string(n)),
              fmt::format("snapshot {}\n", n));
}

// How the program's standard error is read while it runs in DesktopToldToEnd below.
enum class Echo {
  // Into a file that the windows' thread holds (as a stream, locked) until the first window goes: the
  // log's thread can write no more than the first of the page's lines before then.
  held,
  // Into a pipe of one page that nothing ever reads (a terminal paused with Ctrl-S, a pager, a stuck
  // collector), from the moment the page has loaded: the web processes started before keep theirs.
  unread,
};

// The desktop program as it runs (shell::run) in a process of its own: once its page has loaded, the
// page sends 1,000 lines in ten calls and the program prints "answered" when the last call is answered.
void run_program_answering_page_lines(Echo echo_kind) {
  // Started from a desktop session, the program has these at their default.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  static std::FILE* echo = echo_kind == Echo::held ? std::tmpfile() : stderr;
  ASSERT_NE(echo, nullptr);
  log::testing::set_echo(echo);
  static Echo kind = echo_kind;
  static bool held = false;
  static int lines_answered = 0;
  run(Program{
      .register_commands = features::register_all_commands,
      .attach_services =
          [](Desktop& desktop) {
            desktop.on_window_gone([](std::string_view) {
              if (std::exchange(held, false)) funlockfile(echo);
            });
            desktop.add_setup_task([&desktop](App&) {
              desktop.bridge()->set_answer_observer(
                  [&desktop](const std::string&, const std::string& name, bool, const std::string&) {
                    desktop.host().post([&desktop, name] {
                      if (name == "get_state" && !held && lines_answered == 0) {
                        if (kind == Echo::held) {
                          flockfile(echo);
                          held = true;
                        } else {
                          int unread[2];
                          if (::pipe2(unread, O_CLOEXEC) != 0) std::abort();
                          ::fcntl(unread[1], F_SETPIPE_SZ, 4096);
                          ::dup2(unread[1], STDERR_FILENO);
                          ::close(unread[1]);
                        }
                        (void)desktop.host().run_script("main", R"JS(
                          for (let call = 0; call < 10; ++call) {
                            const lines = [];
                            for (let i = 0; i < 100; ++i)
                              lines.push({ level: "info", message: "page line " + (call * 100 + i) });
                            window.__vantrel_invoke("log_lines", JSON.stringify({ lines }));
                          })JS");
                      }
                      if (name == "log_lines" && ++lines_answered == 10) {
                        std::fputs("answered\n", stdout);
                        std::fflush(stdout);
                      }
                    });
                  });
            });
          },
  });
}

TEST(DesktopToldToEndChild, DISABLED_TheProgram) {
  run_program_answering_page_lines(Echo::held);
}

TEST(DesktopToldToEndChild, DISABLED_TheProgramWithItsEchoUnread) {
  run_program_answering_page_lines(Echo::unread);
}

// Told to end by the desktop session (SIGTERM at logout, SIGHUP when its terminal goes, SIGINT from
// Ctrl-C), the program ends as when its last window closes: the page lines it has answered are all in
// the log, and it exits with 0. So it does when nothing reads its standard error any more: the echo of
// the lines, and of the signal's own line, never waits for a reader.
struct ToldToEnd {
  int signal;
  Echo echo;
};

class DesktopToldToEnd : public ::testing::TestWithParam<ToldToEnd> {};

TEST_P(DesktopToldToEnd, EveryPageLineAnsweredIsInTheLog) {
  if (!vantrel::testing::Xvfb::instance().running())
    GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  platform::testing::ScratchFolder home;
  vantrel::testing::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  vantrel::testing::ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  vantrel::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  std::promise<void> answered;
  std::once_flag once;
  const std::string child =
      GetParam().echo == Echo::held ? "DISABLED_TheProgram" : "DISABLED_TheProgramWithItsEchoUnread";
  auto program = platform::ChildProcess::start_with(
      platform::current_executable().value(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=DesktopToldToEndChild." + child},
      {.discard_stderr = true}, [&](std::string_view line) {
        if (line == "answered") std::call_once(once, [&] { answered.set_value(); });
      });
  ASSERT_TRUE(program) << program.error().message;
  ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready)
      << "the page's lines were never answered";

  ASSERT_EQ(::kill((*program)->pid(), GetParam().signal), 0);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return (*program)->exited(); }))
      << "the program did not end";
  const platform::ExitStatus status = (*program)->wait();
  EXPECT_EQ(status.code, std::optional<int>(0)) << "ended by signal " << status.signal.value_or(0);

  const std::string log =
      vantrel::testing::read_text(home.path() / "state" / "com.tarnwick.vantrel" / "logs" / "vantrel.log");
  int found = 0;
  for (int i = 0; i < 1000; ++i)
    found += log.find(fmt::format(" INFO renderer page line {}\n", i)) != std::string::npos ? 1 : 0;
  EXPECT_EQ(found, 1000);
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopToldToEnd,
                         ::testing::Values(ToldToEnd{SIGTERM, Echo::held}, ToldToEnd{SIGINT, Echo::held},
                                           ToldToEnd{SIGHUP, Echo::held}, ToldToEnd{SIGTERM, Echo::unread}),
                         [](const ::testing::TestParamInfo<ToldToEnd>& info) {
                           return std::string(sigabbrev_np(info.param.signal)) +
                                  (info.param.echo == Echo::unread ? "WithTheEchoUnread" : "");
                         });

}  // namespace
}  // namespace vantrel::shell::page_log
