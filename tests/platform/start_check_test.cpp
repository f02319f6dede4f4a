// The check that a program can replace this process, made before anything is stopped for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/relaunch.hpp"
#include "platform/scratch_folder.hpp"
#include "support/child_processes.hpp"
#include "support/text_files.hpp"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::process_state;
using vantrel::testing::read_text;

TEST(StartCheck, TellsWhatTheSystemRefusesAndRunsNothingOfWhatItAccepts) {
  testing::ScratchFolder scratch;
  const auto ran = scratch / "ran";
  struct Case {
    std::string name;
    std::string content;
    mode_t mode;
    std::string refusal;  // empty: it can start
  };
  const Case cases[] = {
      {"random bytes", std::string("\x7fX\x03\x91\xfe\x00\x12", 7) + std::string(500, '\x55'), 0755,
       "Exec format error"},
      {"a script whose interpreter is missing", "#!/nonexistent/sh\n", 0755, "No such file or directory"},
      {"a program not marked runnable", "#!/bin/sh\n", 0644, "Permission denied"},
      {"a script that would leave a mark", "#!/bin/sh\necho ran > '" + ran.string() + "'\n", 0755, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = scratch / "program";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << c.content;
    ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
    const auto checked = check_can_start(program, {"--an-argument"}, 10s);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(ran)) << "the checked program ran";
  EXPECT_FALSE(check_can_start(scratch / "missing", {}, 10s));
}

// The children of `pid` that have not ended.
std::vector<pid_t> live_children(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& child : vantrel::testing::children_of(pid))
    if (child.state != 'Z') found.push_back(child.pid);
  return found;
}

// A process killed while its start check runs (a window ended from outside as it restarts) takes the
// check's child with it, wherever in the check the kill falls: the checked program, which would leave
// a mark and stay, never runs. Each round kills a process that checks over and over the moment one of
// its checks has a child.
TEST(StartCheck, AProcessKilledDuringItsCheckLeavesNothingOfTheCheck) {
  testing::ScratchFolder scratch;
  const auto marker = scratch / "ran";
  const auto program = scratch / "program";
  std::ofstream(program) << "#!/bin/sh\necho $$ >> '" << marker.string() << "'\nexec sleep 600\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

  // Orphans come to this process, which collects them, rather than to whatever runs as the system's first.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  constexpr int kRounds = 20;
  std::vector<pid_t> left;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t checker = ::fork();
    ASSERT_GE(checker, 0);
    if (checker == 0) {
      for (;;) (void)check_can_start(program, {}, 60s);
    }
    std::vector<pid_t> children;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (children.empty() && std::chrono::steady_clock::now() < deadline) children = live_children(checker);
    ::kill(checker, SIGKILL);
    ASSERT_EQ(::waitpid(checker, nullptr, 0), checker);
    ASSERT_FALSE(children.empty()) << "no check had a child within a minute";
    // The child ends without running the program.
    const pid_t child = children.front();
    const auto ended = [child] { return process_state(child) == 0 || process_state(child) == 'Z'; };
    const auto ran = [&] {
      return read_text(marker).find(std::to_string(child) + "\n") != std::string::npos;
    };
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while (!ended() && !ran() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
    // One is enough to tell; the rest would each wait out the bound.
    if (!ended()) {
      left.push_back(child);
      break;
    }
    (void)::waitpid(child, nullptr, WNOHANG);
  }
  for (pid_t pid : left) {
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(left, std::vector<pid_t>{}) << "children of the check left running";
  EXPECT_EQ(read_text(marker), "") << "the checked program ran";
}

}  // namespace
}  // namespace vantrel::platform
