// The start check a program of the program folder goes through before it replaces another: started
// for the check, it answers that it can start, or the check says why not.
#include "platform/start_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/scratch_folder.hpp"
#include "support/child_processes.hpp"
#include "support/release_package.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::answering_script;
using vantrel::testing::process_state;
using vantrel::testing::read_text;

// A zombie counts as ended: it runs nothing more and only waits for its parent to collect it.
// Tests rely on this, as the processes they look for may not have been collected yet.
bool ended(pid_t pid) {
  const char state = process_state(pid);
  return state == 0 || state == 'Z';
}

// The process ids a program wrote to `file`, one a line.
std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::istringstream lines(read_text(file));
  // Reading stops at the end or at the first text that is not a number, so an empty text gives no
  // ids.
  for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
  return pids;
}

// Replaces what the file held, so one path can serve many cases. The unnamed stream is closed
// before chmod, and so before anyone runs the file: Linux refuses to execute a file still open for
// writing. The mode is set explicitly because the umask and an existing file's mode would
// otherwise decide it. A failed ASSERT in here leaves only this helper, not the test that called
// it.
void write_program(const std::filesystem::path& path, const std::string& content, mode_t mode = 0755) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Runs each case through check_program_starts and compares the refusal word for word. Some
// programs also leave notes in files outside their home (process ids, their environment, the
// home's path), which are read after the loop to see what the checks left behind.
TEST(StartCheck, PassesAProgramThatAnswersAndTellsWhyAnotherDoesNot) {
  testing::ScratchFolder scratch;
  const auto program = scratch / "program";
  const auto answering = scratch / "answering";
  write_program(answering, answering_script(""));
  const auto left_running = scratch / "left-running";
  const auto surroundings = scratch / "surroundings";
  const auto nested_home = scratch / "nested-home";
  // The user's own folders, display and session bus, none of which the check may reach: with a
  // display at hand, a program that does not know the check would open its window there.
  const auto user = scratch / "user";
  // The test never creates the `user` folder itself, so finding it at the end means that something
  // wrote through one of these variables.
  const vantrel::testing::ScopedEnv user_home("HOME", user.string());
  const vantrel::testing::ScopedEnv user_data("XDG_DATA_HOME", (user / "data").string());
  const vantrel::testing::ScopedEnv user_state("XDG_STATE_HOME", (user / "state").string());
  const vantrel::testing::ScopedEnv user_config("XDG_CONFIG_HOME", (user / "config").string());
  const vantrel::testing::ScopedEnv user_cache("XDG_CACHE_HOME", (user / "cache").string());
  const vantrel::testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-vantrel-test");
  const vantrel::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (user / "bus").string());
  std::optional<vantrel::testing::ScopedEnv> display;
  // The optional lets the override be made only when no Xvfb runs, yet last until the end of the
  // test rather than of this branch.
  if (!vantrel::testing::Xvfb::instance().running()) display.emplace("DISPLAY", ":vantrel-test");
  // A shell line that prints the expected answer, a space and the value of the check's variable.
  // Only the variable's name is put in here; the script looks up its value when it runs, so a
  // wrapper that clears the environment loses it.
  const std::string answer = "echo '" + std::string(kStartCheckAnswer) + "' \"$" + kStartCheckVariable + "\"\n";
  struct Case {
    std::string name;
    std::filesystem::path executable;  // empty: `program`, holding `content`
    std::string content;
    std::string refusal;  // empty: it passes
    std::vector<std::string> arguments = {};
    mode_t mode = 0755;
    // Only cases that must run out of time shorten this to 2 seconds, and the refusal they expect
    // names that number.
    std::chrono::milliseconds bound = 60s;
  };
  // Where a script prints "$0: the reason." last, the expected refusal is "the reason", without
  // the script's path and the full stop. The program that leaves its session waits until its
  // process id is in left_running before it answers, so the process surely exists when the check
  // ends. The one that never answers notes its child's id and then its own, which stays the same
  // through exec. Both append, so the file gathers ids across cases.
  const Case cases[] = {
      {"the desktop program", VANTREL_BINARY_DIR "/vantrel", "", ""},
      {"the runner", VANTREL_BINARY_DIR "/vantrel-invoke", "", ""},
      {"the phone engine",
       VANTREL_BINARY_DIR "/vantrel-sip",
       "",
       "",
       {VANTREL_BINARY_DIR "/native-phone/ca.pem"}},
      {"the phone engine without its CA file",
       VANTREL_BINARY_DIR "/vantrel-sip",
       "",
       "The phone's certificate file could not be read",
       {VANTREL_BINARY_DIR "/native-phone/missing.pem"}},
      {"a wrapper that hands its environment on",
       "",
       "#!/bin/sh\nexec '" + answering.string() + "' \"$@\"\n",
       "",
       {"--an-argument"}},
      {"a wrapper that starts its program with an environment of its own", "",
       "#!/bin/sh\nexec env -i '" + answering.string() + "'\n", "it ended without answering"},
      {"random bytes", "", "\x7fX\x03\x91\xfe" + std::string(500, '\x55'), "Exec format error"},
      {"a script whose interpreter is missing", "", "#!/nonexistent/sh\n", "No such file or directory"},
      {"a program not marked runnable", "", answering_script(""), "Permission denied", {}, 0644},
      {"a script that fails", "", "#!/bin/sh\nexit 3\n", "it ended with exit status 3"},
      {"a script that says why last, after much else", "",
       "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x >&2\necho >&2\necho \"$0: the reason.\" >&2\nexit "
       "2\n",
       "the reason"},
      {"a script that answers something else", "", "#!/bin/sh\necho ready\n", "it answered \"ready\""},
      {"a script that answers without the check's value", "",
       "#!/bin/sh\necho '" + std::string(kStartCheckAnswer) + "'\n",
       "it answered \"" + std::string(kStartCheckAnswer) + "\""},
      {"a script that answers twice", "", "#!/bin/sh\n" + answer + answer, "it answered more than once"},
      {"a script that writes more than its answer", "", "#!/bin/sh\n" + answer + "echo loaded\n",
       "it wrote \"loaded\" beside its answer"},
      {"a script whose answer does not end its line", "",
       "#!/bin/sh\nprintf '%s %s' '" + std::string(kStartCheckAnswer) + "' \"$" + kStartCheckVariable + "\"\n",
       "its answer did not end its line"},
      {"a program that starts one in a session of its own before it answers",
       "",
       answering_script("", "setsid sh -c 'echo $$ >> \"$0\"; exec sleep 600' '" + left_running.string() +
                                "' &\nuntil [ -s '" + left_running.string() + "' ]; do sleep 0.01; done\n"),
       ""},
      {"a program that writes into its home",
       "",
       answering_script("", "echo \"$HOME|$XDG_DATA_HOME|$XDG_STATE_HOME|$XDG_CONFIG_HOME|$XDG_CACHE_HOME|"
                            "$XDG_RUNTIME_DIR|$TMPDIR|${DISPLAY-none}|${WAYLAND_DISPLAY-none}|"
                            "${DBUS_SESSION_BUS_ADDRESS-none}\" > '" +
                                surroundings.string() +
                                "'\nmkdir -p \"$XDG_DATA_HOME/vantrel\" \"$XDG_STATE_HOME/logs\" \"$HOME/locked\"\n"
                                "echo written > \"$XDG_DATA_HOME/vantrel/settings.json\"\n"
                                "echo written > \"$XDG_STATE_HOME/logs/vantrel.log\"\n"
                                "touch \"$HOME/locked/inside\"\nchmod 0 \"$HOME/locked\"\n"),
       ""},
      {"a program that nests folders deep in its home, the deepest unreadable",
       "",
       answering_script("", "echo \"$HOME\" > '" + nested_home.string() +
                                "'\nnested=\"$HOME$(printf '/d%.0s' $(seq 100))\"\nmkdir -p \"$nested/e\"\n"
                                "touch \"$nested/e/inside\"\nchmod 0 \"$nested/e\" \"$nested\"\n"),
       ""},
      {"a program that answers and then does not end",
       "",
       "#!/bin/sh\n" + answer + "exec sleep 600\n",
       "it answered, but did not end within 2 seconds",
       {},
       0755,
       2s},
      {"a wrapper that drops the check's variable and runs the real program",
       "",
       "#!/bin/sh\nunset " + std::string(kStartCheckVariable) + "\nexec '" VANTREL_BINARY_DIR "/vantrel'\n",
       "error while running Vantrel: no display could be opened for the windows",
       {},
       0755,
       kStartCheckBound},
      {"a program that crashes", "", "#!/bin/sh\nkill -SEGV $$\n",
       "it was ended by signal 11 (Segmentation fault)"},
      {"a program that never answers, nor what it started",
       "",
       "#!/bin/sh\nsleep 600 &\necho $! >> '" + left_running.string() + "'\necho $$ >> '" +
           left_running.string() + "'\nexec sleep 600\n",
       "it did not answer within 2 seconds",
       {},
       0755,
       2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without an executable share one path, so the file is written anew, content and mode,
    // right before its check.
    if (c.executable.empty()) write_program(program, c.content, c.mode);
    const auto checked =
        check_program_starts(c.executable.empty() ? program : c.executable, c.arguments, c.bound);
    // A case that passes against expectation stops the test at the ASSERT, as there is no error to
    // read then.
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
  // The one that left its session, and the two of the program that never answered.
  ASSERT_EQ(pids_in(left_running).size(), 3u);
  for (pid_t pid : pids_in(left_running))
    EXPECT_TRUE(vantrel::testing::wait_until([pid] { return ended(pid); })) << pid;
  // The program found a home of its own, every folder it writes in under it, gone after the check, and
  // neither the display nor the session bus.
  std::vector<std::string> found;
  std::istringstream fields(read_text(surroundings));
  // Splits the line the program wrote at each "|": field 0 is HOME, 1 to 4 the XDG folders, 5 the
  // runtime folder, 6 TMPDIR, and 7 to 9 the display, the Wayland display and the session bus. The
  // last field keeps the line's newline, hence "none\n" below.
  for (std::string field; std::getline(fields, field, '|');) found.push_back(field);
  ASSERT_EQ(found.size(), 10u) << read_text(surroundings);
  const std::filesystem::path home = found[0];
  EXPECT_NE(home, std::filesystem::path(std::getenv("HOME")));
  for (size_t i = 1; i < 7; ++i) EXPECT_TRUE(found[i].starts_with(home.string())) << found[i];
  // The program left a folder of mode 0 with a file in it, so removing the home has to cope with a
  // folder that an ordinary user cannot list or enter.
  EXPECT_FALSE(std::filesystem::exists(home)) << home;
  const std::string nested = read_text(nested_home);
  ASSERT_FALSE(nested.empty());
  // The last character is the newline echo added, cut off to get the path. This home held 100
  // nested "d" folders and an "e" in the deepest, the last two of mode 0, so the removal must
  // reach and reopen both.
  EXPECT_FALSE(std::filesystem::exists(nested.substr(0, nested.size() - 1))) << nested;
  // The script's ${DISPLAY-none} gives "none" only for an unset variable; one set to nothing would
  // give an empty field. So these fields show that the variables were taken away, not just
  // emptied.
  EXPECT_EQ(found[7], "none");
  EXPECT_EQ(found[8], "none");
  EXPECT_EQ(found[9], "none\n");
  EXPECT_FALSE(std::filesystem::exists(user)) << "the check wrote in the user's folders";
  EXPECT_EQ(check_program_starts(scratch / "missing", {}, 60s).error().message, "No such file or directory");
}

// A process killed while its start check runs (a window ended from outside as it restarts) takes the
// whole check with it: the checked program and whatever it started end, wherever in the check the
// kill falls. Half the rounds kill the process the moment its check has a child, the others once the
// program has run and started a child of its own.
TEST(StartCheck, AProcessKilledDuringItsCheckLeavesNothingOfTheCheck) {
  testing::ScratchFolder scratch;
  const auto marker = scratch / "ran";
  const auto program = scratch / "program";
  // Notes the id of its sleeping child, then its own, which the final exec keeps. Two ids in the
  // marker therefore mean that both processes exist.
  write_program(program, "#!/bin/sh\nsleep 600 &\necho $! >> '" + marker.string() + "'\necho $$ >> '" +
                             marker.string() + "'\nexec sleep 600\n");

  // Orphans come to this process, which collects them, rather than to whatever runs as the system's first.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Even rounds kill early and odd rounds late, ten of each.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Emptied each round: ids left from the round before would satisfy the wait for two ids at
    // once.
    std::ofstream(marker, std::ios::trunc).close();
    // The forked copy runs the check and is the process to be killed. Its bound of 600 seconds
    // keeps the check from timing out and tidying up by itself first, and _exit keeps the copy
    // from running the test program's own exit work.
    const pid_t checker = ::fork();
    ASSERT_GE(checker, 0);
    if (checker == 0) {
      (void)check_program_starts(program, {}, 600s);
      ::_exit(0);
    }
    // Must be filled before the kill: once the checker is dead, its children get a new parent and
    // can no longer be found through it.
    std::vector<vantrel::testing::ChildProcessEntry> guards;
    if (round % 2 == 0) {
      // As early as it can be seen.
      const auto deadline = std::chrono::steady_clock::now() + 90s;
      // Polls without a pause to catch the child as soon as it appears. The program may not have
      // run by then, so the marker can still be empty in these rounds.
      while (guards.empty() && std::chrono::steady_clock::now() < deadline)
        guards = vantrel::testing::children_of(checker);
    } else {
      // The program is certain to be running with its own child before the kill.
      EXPECT_TRUE(vantrel::testing::wait_until([&] { return pids_in(marker).size() == 2; }))
          << read_text(marker);
      guards = vantrel::testing::children_of(checker);
    }
    ::kill(checker, SIGKILL);
    ASSERT_EQ(::waitpid(checker, nullptr, 0), checker);
    // The steps below use this one child's id both as a process and as a process group.
    ASSERT_EQ(guards.size(), 1u) << "the check had no child";
    const pid_t guard = guards.front().pid;
    // Looks in the child's process group and at the noted ids separately, so a noted process
    // outside that group counts too. The marker is read again on each call, which takes in ids
    // written after the kill. Zombies pass, as they are collected only after this wait.
    const auto nothing_left = [&] {
      for (const auto& member : vantrel::testing::processes_in_group(guard))
        if (member.state != 'Z') return false;
      for (pid_t pid : pids_in(marker))
        if (!ended(pid)) return false;
      return ended(guard);
    };
    EXPECT_TRUE(vantrel::testing::wait_until(nothing_left))
        << "the check left processes running: " << read_text(marker);
    // What ended came to this process: collected here.
    for (const auto& member : vantrel::testing::processes_in_group(guard))
      (void)::waitpid(member.pid, nullptr, WNOHANG);
    // WNOHANG collects only what has already ended and does not block on a process still running.
    // An id already collected above merely makes the call fail, which is ignored.
    for (pid_t pid : pids_in(marker)) (void)::waitpid(pid, nullptr, WNOHANG);
    (void)::waitpid(guard, nullptr, WNOHANG);
    // After a failure the leftovers are killed, or their sleeps could go on for up to ten minutes,
    // and the remaining rounds are skipped.
    if (HasFailure()) {
      for (const auto& member : vantrel::testing::processes_in_group(guard)) ::kill(member.pid, SIGKILL);
      for (pid_t pid : pids_in(marker)) ::kill(pid, SIGKILL);
      break;
    }
  }
}

}  // namespace
}  // namespace vantrel::platform
