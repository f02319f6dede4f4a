#include "platform/relaunch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/desktop_programs.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_processes.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"
#include "support/x_relay.hpp"
#include "support/x_server.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

TEST(Relaunch, AFailedReplacementLeavesTheSignalsAsTheyWere) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  sigset_t blocked, mask_before, mask_after;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);

  const Failure failure = replace_process("/nonexistent/vantrel", {"--a"});
  EXPECT_EQ(failure.message, "No such file or directory");

  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR2), 1);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
}

// Once told to end, the process is not replaced, by a program that would start as well as /bin/true:
// it stays as it was, and says why.
TEST(Relaunch, AProcessToldToEndIsNotReplaced) {
  EXPECT_FALSE(told_to_end());
  note_end_signal(SIGTERM);
  EXPECT_TRUE(told_to_end());
  EXPECT_EQ(replace_process("/bin/true", {}).message, "Vantrel was told to end");
}

// A program started beside this one leads a session of its own, gets the arguments as given and
// nothing of this process's standard streams.
TEST(Relaunch, StartsBesideInASessionOfItsOwn) {
  testing::ScratchFolder scratch;
  const auto report = scratch / "report";
  auto pid = start_detached(
      "/bin/sh",
      {"-c",
       "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
       "{ echo \"$streams\"; echo \"$1\"; test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo leader; "
       "} > \"$2\"",
       "sh", "one argument", report.string()});
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream file(report);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "/dev/null\n/dev/null\n/dev/null\none argument\nleader\n");
}

TEST(Relaunch, OwnArgumentsAreThisProcesssArguments) {
  auto arguments = own_arguments();
  ASSERT_TRUE(arguments);
  // ctest runs each test with its filter.
  bool filtered = false;
  for (const auto& argument : *arguments) filtered = filtered || argument.starts_with("--gtest_filter=");
  EXPECT_TRUE(filtered);
}

namespace fs = std::filesystem;
using testing::ask_to_restart;
using testing::OneDesktopPerDataFolder;
using testing::StartCheckHeldAtItsEnd;
using testing::StartedProgram;
using vantrel::testing::read_text;
using vantrel::testing::signal_is;
using vantrel::testing::SignalAction;

using RestartInPlace = OneDesktopPerDataFolder;

// Told to end the moment its restart was asked, while the restart checks the new program: the window
// ends, and no new program comes back in its place.
TEST_F(RestartInPlace, AnEndSignalDuringTheRestartEndsTheProgram) {
  use_data_home(home_.path() / "data");
  auto window = open_window();
  const pid_t pid = window->pid();
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return signal_is(pid, SIGTERM, SignalAction::caught); }));
  ASSERT_TRUE(ask_to_restart(data_folder_)) << window->output();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(window->end().has_value())
      << "a program still runs: " << read_text(log_file()) << window->output();
  const std::string log = read_text(log_file());
  EXPECT_EQ(log.find(", process " + std::to_string(pid) + ",", wait_for_start(pid) + 1), std::string::npos)
      << "it started again: " << log;
}

// Whether every thread of the process `pid` is stopped.
bool every_thread_stopped(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    const std::string stat = read_text(task.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') return false;
  }
  return !error;
}

// Puts every thread of the process `pid` on one processor of those it may run on, where its windows'
// thread (the process's first) runs only while no other thread of it can: the windows' thread of a busy
// program. Until release(), which lets each thread run as before.
class WindowsThreadLast {
 public:
  explicit WindowsThreadLast(pid_t pid) : pid_(pid) {
    CPU_ZERO(&before_);
    (void)::sched_getaffinity(pid_, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    place(one, SCHED_IDLE);
  }
  void release() { place(before_, SCHED_OTHER); }

 private:
  void place(const cpu_set_t& where, int policy) const {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error))
      (void)::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof where, &where);
    const sched_param none{};
    (void)::sched_setscheduler(pid_, policy, &none);
  }

  pid_t pid_;
  cpu_set_t before_;
};

// The user closes the window through the window manager the moment the restart's start check is
// about to pass, and the windows' thread comes to the close only after the check passed (the window
// held still meanwhile, then its windows' thread run only when nothing else of it can): the window
// ends, and no new program comes back in its place.
TEST_F(RestartInPlace, AWindowClosedAsTheCheckPassesEnds) {
  vantrel::testing::XServer x;
  ASSERT_TRUE(x.open());
  use_data_home(home_.path() / "data");
  const StartCheckHeldAtItsEnd check(home_.path() / "program");
  StartedProgram window(check.program().string(), {});
  const pid_t pid = window.pid();
  check.window_is(pid);
  ASSERT_NE(wait_for_start(pid), std::string::npos) << read_text(log_file()) << window.output();
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return testing::main_window_shown(x); })) << window.output();

  ASSERT_TRUE(ask_to_restart(data_folder_)) << window.output();
  const UniqueFd gate = check.wait_until_held();
  ASSERT_TRUE(gate) << read_text(log_file()) << window.output();
  // The window is held still while the close reaches it and the check passes: both wait for it at once.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return every_thread_stopped(pid); }));
  EXPECT_GE(x.ask_to_close(pid), 1);
  ASSERT_EQ(::write(gate.get(), "go\n", 3), 3);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return fs::exists(check.answered()); }));
  WindowsThreadLast busy(pid);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  // Once the restart has gone past its check, the windows' thread runs as any other again. On a busy
  // machine the windows' thread, though run last, may still come to the close before the restart has
  // ended its check (the check's end waits on its own processes and files): the window has ended then.
  const std::string restarting = "restarting: " + (check.folder() / "vantrel").string();
  EXPECT_TRUE(vantrel::testing::wait_until(
      [&] { return !window.running() || read_text(log_file()).find(restarting) != std::string::npos; }))
      << read_text(log_file()) << vantrel::testing::describe_process(pid);
  busy.release();

  const size_t first = wait_for_start(pid);
  const auto started_again = [&] {
    return read_text(log_file()).find(", process " + std::to_string(pid) + ",", first + 1) != std::string::npos;
  };
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return !window.running() || started_again(); }))
      << read_text(log_file()) << window.output();
  if (!started_again()) {
    EXPECT_TRUE(window.end().has_value()) << window.output();
  }
  EXPECT_FALSE(started_again()) << "it started again: " << read_text(log_file());
}

// The user closes the window through the window manager while the restart's check is about to pass,
// and the close reaches the window only after the restart said it was restarting, once the window
// next asks the X server anything: the window ends, and no new program comes back in its place.
TEST_F(RestartInPlace, AWindowClosedBetweenItsRestartLineAndTheExecEnds) {
  vantrel::testing::XServer x;
  ASSERT_TRUE(x.open());
  vantrel::testing::XRelay relay;
  ASSERT_FALSE(relay.display().empty()) << "no display of the test's own in front of the X server";
  use_data_home(home_.path() / "data");
  const StartCheckHeldAtItsEnd check(home_.path() / "program");
  std::unique_ptr<StartedProgram> window;
  {
    const vantrel::testing::ScopedEnv display("DISPLAY", relay.display());
    window = std::make_unique<StartedProgram>(check.program().string(), std::vector<std::string>{});
  }
  const pid_t pid = window->pid();
  check.window_is(pid);
  const size_t first = wait_for_start(pid);
  ASSERT_NE(first, std::string::npos) << read_text(log_file()) << window->output();
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return testing::main_window_shown(x); }))
      << window->output();

  ASSERT_TRUE(ask_to_restart(data_folder_)) << window->output();
  const UniqueFd gate = check.wait_until_held();
  ASSERT_TRUE(gate) << read_text(log_file()) << window->output();
  relay.hold(pid);
  EXPECT_GE(x.ask_to_close(pid), 1);
  // The close is on its way to the window: an X event is 32 bytes.
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return relay.kept(pid) >= 32; }));
  ASSERT_EQ(::write(gate.get(), "go\n", 3), 3);
  const std::string restarting = "restarting: " + (check.folder() / "vantrel").string();
  ASSERT_NE(vantrel::testing::wait_for_text(log_file(), restarting, first), std::string::npos)
      << read_text(log_file()) << window->output();
  relay.release_when_asked();

  const auto started_again = [&] {
    return read_text(log_file()).find(", process " + std::to_string(pid) + ",", first + 1) !=
           std::string::npos;
  };
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return !window->running() || started_again(); }))
      << read_text(log_file()) << window->output();
  EXPECT_FALSE(started_again()) << "it started again: " << read_text(log_file());
  if (!started_again()) {
    EXPECT_TRUE(window->end().has_value()) << window->output();
  }
}

// A window started with SIGHUP ignored (as `nohup` starts it) keeps it ignored through a restart in
// place, while it catches the other end signals as before: a SIGHUP then changes nothing, and a
// SIGTERM after it ends the window in order.
TEST_F(RestartInPlace, KeepsIgnoredTheSignalsItWasStartedWithIgnored) {
  use_data_home(home_.path() / "data");
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  auto window = open_window();
  ::sigaction(SIGHUP, &before, nullptr);
  const pid_t pid = window->pid();

  ASSERT_TRUE(ask_to_restart(data_folder_)) << window->output();
  ASSERT_NE(wait_for_start(pid, wait_for_start(pid) + 1), std::string::npos) << read_text(log_file());
  // Its end signals' handlers are in place again once it catches SIGTERM.
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return signal_is(pid, SIGTERM, SignalAction::caught); }));
  EXPECT_TRUE(signal_is(pid, SIGHUP, SignalAction::ignored));
  EXPECT_TRUE(signal_is(pid, SIGINT, SignalAction::caught));
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto code = window->end();
  ASSERT_TRUE(code.has_value()) << window->output();
  EXPECT_EQ(*code, 0) << window->output();
  const std::string log = read_text(log_file());
  EXPECT_NE(log.find("SIGTERM received"), std::string::npos) << log;
  EXPECT_EQ(log.find("SIGHUP received"), std::string::npos) << log;
}

// The restart's new program passes its start check but ends as soon as it runs in place: the runner
// that asked for the restart answers that it failed and what to do, and the log says so.
TEST_F(RestartInPlace, ARestartWhoseNewProgramEndsAtOnceIsAnsweredAsFailed) {
  use_data_home(home_.path() / "data");
  const StartCheckHeldAtItsEnd check(home_.path() / "program", "exit 3");
  StartedProgram window(check.program().string(), {});
  const pid_t pid = window.pid();
  check.window_is(pid);
  ASSERT_NE(wait_for_start(pid), std::string::npos) << read_text(log_file()) << window.output();

  StartedProgram runner("vantrel-invoke", {"plugin:process|restart"});
  const UniqueFd gate = check.wait_until_held();
  ASSERT_TRUE(gate) << read_text(log_file()) << window.output();
  ASSERT_EQ(::write(gate.get(), "go\n", 3), 3);
  const auto code = runner.end();
  ASSERT_TRUE(code.has_value()) << runner.output();
  const std::string failed =
      "Could not restart Vantrel: the window ended as it restarted, before its new program came up; start "
      "Vantrel again.";
  EXPECT_EQ(*code, 1) << runner.output();
  EXPECT_NE(runner.output().find(failed), std::string::npos) << runner.output();
  EXPECT_NE(read_text(log_file()).find(failed), std::string::npos) << read_text(log_file());
  EXPECT_EQ(window.end(), 3) << window.output();
}

}  // namespace
}  // namespace vantrel::platform
