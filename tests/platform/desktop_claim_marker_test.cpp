// The claim's marker (desktop.claim) is believed only as far as it can be checked, as the claim and the
// real program under Xvfb keep it: anything at its name that is not the user's own marker naming a
// Vantrel of the user's is set aside and replaced; a holder the start cannot see is judged by the
// folder's locks; every end that runs code takes the marker off; a window whose own folder is out of
// reach, or stopped, is named at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop_claim.hpp"
#include "platform/desktop_programs.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_processes.hpp"
#include "support/owner.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::ScratchFolder;
using testing::StartedProgram;
using vantrel::testing::kNobody;
using vantrel::testing::read_text;

std::string first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The start of the process `pid`, in clock ticks after boot, as its marker names it.
std::string start_of(pid_t pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;
  return field;
}

// A marker as a window of this build writes it, naming the process `pid` of this machine and the
// socket `socket`.
std::string marker_naming(pid_t pid, const std::string& socket = "folder-1:2.socket") {
  std::error_code unread;
  return "program vantrel\nhost " + first_line("/proc/sys/kernel/hostname") + "\nmachine " +
         first_line("/etc/machine-id") + "\nboot " + first_line("/proc/sys/kernel/random/boot_id") +
         "\npid-namespace " + fs::read_symlink("/proc/self/ns/pid", unread).string() + "\npid " +
         std::to_string(pid) + "\nstarted " + start_of(pid) + "\nsocket " + socket + "\nlistens " +
         (fs::path(std::getenv("XDG_RUNTIME_DIR")) / "vantrel").string() + "\n";
}

// A process that waits until it goes: another user's (kNobody) or the test's own, under the name
// `name` (as ps shows it), else the test program's.
class WaitingProcess {
 public:
  WaitingProcess(std::optional<uid_t> user, const char* name)
      : process_([&] {
          if (user) testing::become(*user);
          if (name != nullptr) ::prctl(PR_SET_NAME, name);
          return '+';
        }) {
    EXPECT_EQ(process_.answer(), '+');
  }

  pid_t pid() const { return process_.pid(); }

 private:
  testing::WaitingChild process_;
};

// Whether `path` holds a marker naming the process `pid`, as a regular file of the test's user.
bool marker_names(const fs::path& path, pid_t pid) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
         read_text(path).find("\npid " + std::to_string(pid) + "\n") != std::string::npos;
}

// Whatever stands at the marker's name and is not the user's own marker naming a Vantrel of the user's
// that runs is set aside, and the claim puts its own marker there: a file the start cannot read whole
// (empty, cut short, too long), a link, a FIFO, a folder, another user's file (readable or not, naming a
// process of that user's that runs), a marker naming another user's process or one of the user's that
// is no Vantrel, and a marker whose socket's name leads out of the own folder.
TEST(DesktopClaimMarker, WhatNamesNoWindowOfTheUsersIsSetAsideAndReplaced) {
  const bool root = ::geteuid() == 0;
  WaitingProcess users_vantrel(std::nullopt, "vantrel");
  WaitingProcess users_other(std::nullopt, "sleeper");
  std::optional<WaitingProcess> others;
  if (root) others.emplace(kNobody, nullptr);
  struct Case {
    const char* name;
    bool as_root;  // another user is played by root only
    std::function<void(const fs::path& marker)> put;
  };
  const auto file = [](const std::string& text, mode_t mode = 0600, uid_t owner = ::geteuid()) {
    return [=](const fs::path& marker) {
      std::ofstream(marker) << text;
      ASSERT_EQ(::chmod(marker.c_str(), mode), 0);
      ASSERT_EQ(::lchown(marker.c_str(), owner, owner), 0);
    };
  };
  const std::string whole = marker_naming(users_vantrel.pid());
  const Case cases[] = {
      {"an empty file", false, file("")},
      {"a marker cut short", false, file(whole.substr(0, whole.size() / 2))},
      {"a file of 5 kB", false, file(std::string(5000, 'x'))},
      {"a link to a marker", false,
       [&](const fs::path& marker) {
         std::ofstream(marker.string() + "-elsewhere") << whole;
         fs::create_symlink(marker.string() + "-elsewhere", marker);
       }},
      {"a FIFO", false, [](const fs::path& marker) { ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0); }},
      {"a folder with a file in it", false,
       [](const fs::path& marker) {
         fs::create_directory(marker);
         std::ofstream(marker / "notes.txt") << "the user's\n";
       }},
      {"a marker of the user's naming a process of the user's that is no Vantrel", false,
       file(marker_naming(users_other.pid()))},
      {"a marker whose socket's name leads out of the own folder", false,
       file(marker_naming(users_vantrel.pid(), "../../../evil/s.sock"))},
      {"another user's marker naming a process of theirs that runs", true,
       file(root ? marker_naming(others->pid()) : "", 0644, kNobody)},
      {"another user's marker the user cannot read", true,
       file(root ? marker_naming(others->pid()) : "", 0600, kNobody)},
      {"a marker of the user's naming another user's process", true,
       file(root ? marker_naming(others->pid()) : "")},
  };
  ScratchFolder scratch;
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_root && !root) {
      std::cout << "skipped, " << c.name << ": another user is played by root only\n";
      continue;
    }
    const fs::path folder = scratch.path() / ("data-" + std::to_string(++made)) / kIdentifier;
    fs::create_directories(folder);
    c.put(folder / "desktop.claim");
    auto claim = DesktopClaim::take(folder, [](DesktopRequest) {}, [](const fs::path&) {});
    ASSERT_TRUE(claim) << claim.error().message;
    ASSERT_TRUE(*claim) << "the claim was refused";
    EXPECT_TRUE(marker_names(folder / "desktop.claim", ::getpid())) << "not replaced";
    // Taken off as the claim ends.
    claim->reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "desktop.claim")));
  }
}

// The desktop program started in a mount namespace of its own, by `sh` with `script` before it: "$0"
// is the program, "$1" the runtime folder.
std::unique_ptr<StartedProgram> started_after(const std::string& script) {
  return std::make_unique<StartedProgram>(
      "/usr/bin/unshare", std::vector<std::string>{"-m", "/bin/sh", "-c", script + "exec \"$0\"",
                                                   VANTREL_BINARY_DIR "/vantrel", std::getenv("XDG_RUNTIME_DIR")});
}

std::unique_ptr<StartedProgram> started() {
  return std::make_unique<StartedProgram>("vantrel", std::vector<std::string>{});
}

class MarkedWindow : public OneDesktopPerDataFolder {
 protected:
  // A start, as `start` makes it, becomes a window: its log says a window started, and it runs on.
  // `why` says what came before it.
  std::unique_ptr<StartedProgram> expect_a_window(const std::function<std::unique_ptr<StartedProgram>()>& start,
                                                  const char* why) {
    const size_t logged = read_text(log_file()).size();
    auto window = start();
    if (!logged_as_a_window(*window, logged, " started from ")) {
      ADD_FAILURE() << "no window " << why << ": " << window->output();
      return nullptr;
    }
    return window;
  }

  // Ends `window` by `signal` once it has its own way with it, and waits for its end and for its data
  // folder to be let go: killed, once every process of its sandbox has ended.
  void end(StartedProgram& window, pid_t pid, int signal) {
    if (signal != SIGKILL) {
      ASSERT_TRUE(vantrel::testing::wait_until([&] {
        return vantrel::testing::signal_is(pid, signal, vantrel::testing::SignalAction::caught);
      }));
    }
    ASSERT_EQ(::kill(pid, signal), 0);
    // Killed, it has no exit code.
    const auto code = window.end();
    ASSERT_TRUE(!window.running() && (code.has_value() || signal == SIGKILL)) << window.output();
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return !testing::folder_locked(data_folder_); }));
  }
};

// What starts the program in a sandbox with a process table and a /proc of its own, which ends with
// the sandbox; nothing where none can be made.
std::optional<std::vector<std::string>> own_process_table() {
  if (std::system("unshare -m -p -f --mount-proc true 2>/dev/null") != 0) return std::nullopt;
  return std::vector<std::string>{"-m", "-p", "-f", "--kill-child=SIGKILL", "--mount-proc",
                                  VANTREL_BINARY_DIR "/vantrel"};
}

// A window in a sandbox with a process table of its own ends at once (SIGKILL), its marker left
// behind naming a process the next start outside cannot see; then the reverse, a window outside ended
// and a start in the sandbox. Each next start gets a window: it judges the marker by the folder's lock,
// which is free, never by the socket it listens at itself.
TEST_F(MarkedWindow, AWindowEndedInAnotherProcessTableLeavesTheFolderToTheNext) {
  const auto sandbox = own_process_table();
  if (!sandbox) GTEST_SKIP() << "no pid namespace can be made here";
  use_data_home(home_.path() / "data");
  const auto in_sandbox = [&] { return std::make_unique<StartedProgram>("/usr/bin/unshare", *sandbox); };

  auto window = expect_a_window(in_sandbox, "in the sandbox");
  ASSERT_TRUE(window);
  ASSERT_TRUE(fs::exists(data_folder_ / "desktop.claim"));
  // Its sandbox's first process, unshare, takes the window along as it is killed.
  end(*window, window->pid(), SIGKILL);
  window = expect_a_window(started, "outside after a window in the sandbox ended");
  ASSERT_TRUE(window);
  end(*window, window->pid(), SIGKILL);
  window = expect_a_window(in_sandbox, "in the sandbox after a window outside ended");
  ASSERT_TRUE(window);
  end(*window, window->pid(), SIGKILL);
}

// What makes a start look like one on another machine sharing the home (a network home): a machine id
// and a boot id of its own, bound over the system's in a mount namespace of its own.
std::string as_another_machine(const fs::path& scratch) {
  std::ofstream(scratch / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  std::ofstream(scratch / "boot_id") << "01234567-89ab-cdef-0123-456789abcdef\n";
  return "mount --bind '" + (scratch / "machine-id").string() + "' /etc/machine-id && mount --bind '" +
         (scratch / "boot_id").string() + "' /proc/sys/kernel/random/boot_id && ";
}

// A window ends by each end signal that runs its close (as at a logout, `kill`, Ctrl-C, a closed
// terminal): its marker is gone, and a start on the same home from another machine gets a window. The
// machines take turns, each window ended by the next row's signal.
TEST_F(MarkedWindow, EveryCleanEndTakesTheMarkerOffForAStartOnAnotherMachine) {
  if (std::system("unshare -m sh -c 'mount --bind /etc/machine-id /etc/machine-id' 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  use_data_home(home_.path() / "data");
  const std::string other_machine = as_another_machine(home_.path());
  bool elsewhere = false;
  auto window = expect_a_window(started, "at first");
  ASSERT_TRUE(window);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    end(*window, window->pid(), signal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_folder_ / "desktop.claim")))
        << read_text(data_folder_ / "desktop.claim");
    elsewhere = !elsewhere;
    window = expect_a_window([&] { return elsewhere ? started_after(other_machine) : started(); },
                             elsewhere ? "on another machine after a close" : "back on the first machine");
    ASSERT_TRUE(window);
  }
  end(*window, window->pid(), SIGTERM);
}

// Another user who may write in the data folder (one shared with a group) puts a marker there naming a
// process of theirs that runs: the user's start gets a window all the same, at once.
TEST_F(MarkedWindow, AnotherUsersMarkerKeepsNoOneOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  fs::permissions(data_folder_, fs::perms(0777));
  WaitingProcess others(kNobody, nullptr);
  std::ofstream(data_folder_ / "desktop.claim") << marker_naming(others.pid());
  ASSERT_TRUE(vantrel::testing::give_to(data_folder_ / "desktop.claim", kNobody));
  auto window = expect_a_window(started, "beside another user's marker");
  ASSERT_TRUE(window);
  EXPECT_TRUE(marker_names(data_folder_ / "desktop.claim", window->pid()));
  end(*window, window->pid(), SIGTERM);
}

// The window runs in a mount namespace with a runtime folder of its own at the same path (a tmpfs of
// its own there): its socket is out of every other start's reach. A start and a runner's sign-out
// each say so, naming the window's process and what to do, without waiting for it to listen.
TEST_F(MarkedWindow, AWindowWhoseRuntimeFolderIsPrivateIsOutOfReach) {
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace can be made here";
  use_data_home(home_.path() / "data");
  auto window = expect_a_window([] { return started_after("mount -t tmpfs -o mode=0700 vantrel-test \"$1\" && "); },
                                "with a runtime folder of its own");
  ASSERT_TRUE(window);
  const std::string named = "out of reach of this start: process " + std::to_string(window->pid()) +
                            " (vantrel) of this user holds its data folder";
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {{"vantrel", {}}, {"vantrel-invoke", {"sign_out"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    StartedProgram asking(c.program, c.arguments);
    ASSERT_TRUE(asking.end().has_value()) << asking.output();
    EXPECT_NE(asking.output().find(named), std::string::npos) << asking.output();
    EXPECT_NE(asking.output().find("kill " + std::to_string(window->pid())), std::string::npos)
        << asking.output();
  }
  EXPECT_TRUE(window->running()) << window->output();
  end(*window, window->pid(), SIGTERM);
}

}  // namespace
}  // namespace vantrel::platform
