// Only the user can reach, hold or block their window, as the real program keeps it under Xvfb: what
// another user binds or locks decides nothing, a start from another network namespace reaches the
// window, and a start or runner call that cannot reach the window holding the folder says why at once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_processes.hpp"
#include "support/owner.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::address_of;
using testing::expect_the_second_start_raises;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
using testing::ScratchFolder;
using testing::StartedProgram;
using vantrel::testing::kNobody;
using vantrel::testing::read_text;

// The local socket address `name` in the table every user shares (an abstract name).
DesktopAddress shared_name(const std::string& name) {
  DesktopAddress at;
  at.address.sun_family = AF_UNIX;
  name.copy(at.address.sun_path + 1, sizeof at.address.sun_path - 2);
  at.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return at;
}

// The names in that table that windows of this user listened at for the data folder at `path` (made
// from the folder's identity, and from the folder above it and the name there), which any user reads
// in /proc/net/unix; and the address this build reaches the window at.
std::vector<DesktopAddress> window_names(const fs::path& path) {
  struct stat folder {}, above{};
  EXPECT_EQ(::stat(path.c_str(), &folder), 0);
  EXPECT_EQ(::stat(path.parent_path().c_str(), &above), 0);
  const std::string user = "vantrel/desktop/" + std::to_string(::geteuid()) + "/";
  return {shared_name(user + "folder/" + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino)),
          shared_name(user + "in/" + std::to_string(above.st_dev) + ":" + std::to_string(above.st_ino) + "/" +
                      path.filename().string()),
          address_of(path)};
}

// A program of another user (kNobody) that listens at every one of `names` it may take and holds an
// flock on the folder `locked` through a descriptor of its own, until it is let go.
class AnotherUser {
 public:
  AnotherUser(const std::vector<DesktopAddress>& names, const fs::path& locked)
      : process_([&] {
          testing::become(kNobody);
          char held = 0;
          for (const auto& at : names) {
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&at.address), at.length) == 0 &&
                ::listen(listener, 4) == 0)
              ++held;
          }
          if (!locked.empty()) {
            const int folder = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
            if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0) ++held;
          }
          return held;
        }) {}

  // How many of the names and locks it took.
  int held() const { return process_.answer(); }

  void let_go() { process_.let_go(); }

 private:
  testing::WaitingChild process_;
};

// Another user (kNobody), who opened the folder `folder` while it let others in, took its flock and
// handed the descriptor to a process of its own before it ended: the lock stays held, and the table
// of locks names the process that took it, which is gone. The lock goes once the other user lets go.
class AnotherUsersHandedOnLock {
 public:
  explicit AnotherUsersHandedOnLock(const fs::path& folder) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe(go), 0);
    taker_ = ::fork();
    if (taker_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (opened < 0 || ::flock(opened, LOCK_EX | LOCK_NB) != 0) ::_exit(3);
      if (::fork() == 0) {
        char end = 0;
        (void)!::read(go[0], &end, 1);
        ::_exit(0);
      }
      (void)!::write(ready[1], "+", 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char held = 0;
    held_ = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    int status = 0;
    ::waitpid(taker_, &status, 0);
  }
  ~AnotherUsersHandedOnLock() { ::close(go_); }
  AnotherUsersHandedOnLock(const AnotherUsersHandedOnLock&) = delete;
  AnotherUsersHandedOnLock& operator=(const AnotherUsersHandedOnLock&) = delete;

  bool held() const { return held_; }
  // The process that took the lock, which has ended.
  pid_t taker() const { return taker_; }

 private:
  pid_t taker_ = -1;
  int go_ = -1;
  bool held_ = false;
};

// A process of the test's own user given the id `pid`, which waits until it is let go: as the
// system gives an id that came free to any new process. Made with clone3's chosen id (root only).
class ProcessWithId {
 public:
  explicit ProcessWithId(pid_t pid) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return;
    // struct clone_args up to set_tid_size, as the kernel's header lays it out.
    uint64_t args[10] = {};
    args[4] = SIGCHLD;                            // exit_signal
    args[8] = reinterpret_cast<uintptr_t>(&pid);  // set_tid
    args[9] = 1;                                  // set_tid_size
    const long made = ::syscall(SYS_clone3, args, sizeof args);
    if (made == 0) {
      ::close(go[1]);
      char end = 0;
      (void)!::read(go[0], &end, 1);
      ::_exit(0);
    }
    problem_ = made < 0 ? std::strerror(errno) : "";
    ::close(go[0]);
    go_ = go[1];
    pid_ = made > 0 ? pid_t(made) : -1;
  }
  ~ProcessWithId() {
    ::close(go_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ProcessWithId(const ProcessWithId&) = delete;
  ProcessWithId& operator=(const ProcessWithId&) = delete;

  // Why no process has the id; empty when one has.
  const std::string& problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  std::string problem_;
};

// A btrfs file system of the test's own, made in an image file beside `at` and mounted there for as
// long as it lives: its table of locks names the whole file system's device where stat names the
// subvolume's. Made only as root, where mkfs.btrfs and a loop device are at hand.
class BtrfsMount {
 public:
  explicit BtrfsMount(const fs::path& at) : at_(at) {
    if (::geteuid() != 0) {
      problem_ = "a file system is mounted by root only";
      return;
    }
    const fs::path image = at.string() + ".img";
    fs::create_directories(at);
    std::ofstream(image).close();
    fs::resize_file(image, 120u << 20);
    if (std::system(("mkfs.btrfs -q '" + image.string() + "' >/dev/null 2>&1").c_str()) != 0) {
      problem_ = "mkfs.btrfs could not make a btrfs file system (is btrfs-progs installed?)";
      return;
    }
    if (std::system(("mount -o loop '" + image.string() + "' '" + at.string() + "' 2>/dev/null").c_str()) !=
        0) {
      problem_ = "a btrfs image cannot be mounted here";
      return;
    }
    mounted_ = true;
  }
  ~BtrfsMount() {
    if (mounted_) (void)std::system(("umount -l '" + at_.string() + "'").c_str());
  }
  BtrfsMount(const BtrfsMount&) = delete;
  BtrfsMount& operator=(const BtrfsMount&) = delete;

  // Why there is none; empty when it is mounted.
  const std::string& problem() const { return problem_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string problem_;
};

// What starts a program in a sandbox with a process table and a /proc of its own; nothing where none
// can be made.
std::optional<std::vector<std::string>> own_process_table() {
  if (std::system("unshare -p -f --mount-proc true 2>/dev/null") == 0)
    return std::vector<std::string>{"/usr/bin/unshare", "-p", "-f", "--mount-proc"};
  if (std::system("unshare --user --map-root-user -p -f --mount-proc true 2>/dev/null") == 0)
    return std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-root-user", "-p", "-f",
                                    "--mount-proc"};
  return std::nullopt;
}

// A program of the build started through `unshare` in a network namespace of its own.
std::unique_ptr<StartedProgram> in_another_network_namespace(const std::string& program,
                                                             std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-n", (fs::path(VANTREL_BINARY_DIR) / program).string()});
  return std::make_unique<StartedProgram>("/usr/bin/unshare", arguments);
}

// The first word after "process " from `from` on in the log: the pid a start line names.
pid_t started_process(const std::string& log, size_t from) {
  const size_t at = log.find(", process ", from);
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 10);
}

// Another user, who could once open the data folder (made by hand with the default umask), takes the
// names the user's windows were reached at before the window starts, or holds an flock on the folder
// through its old descriptor. The window starts all the same; a second start reaches it and the
// runner's restart restarts it, while the other user holds on and after it let go.
TEST_F(OneDesktopPerDataFolder, NothingAnotherUserHoldsKeepsTheUserFromTheirWindow) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  struct Case {
    const char* name;
    bool names;   // it listens at the window's names
    bool locked;  // it holds an flock on the data folder
    int holds;    // how many of those it could take
  };
  const Case cases[] = {
      {"the window's names taken before it starts", true, false, 2},
      {"an flock on the data folder through a descriptor of old", false, true, 1},
  };
  fs::permissions(home_.path(), fs::perms(0755));
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data_home = home_.path() / ("data-" + std::to_string(++made));
    use_data_home(data_home);
    fs::create_directories(data_folder_);
    fs::permissions(data_home, fs::perms(0755));
    fs::permissions(data_folder_, fs::perms(0755));
    AnotherUser other(c.names ? window_names(data_folder_) : std::vector<DesktopAddress>{},
                      c.locked ? data_folder_ : fs::path());
    ASSERT_EQ(other.held(), c.holds);

    auto window = open_window();
    const pid_t pid = window->pid();
    size_t started = wait_for_start(pid);
    for (const char* moment : {"while it holds on", "once it let go"}) {
      SCOPED_TRACE(moment);
      expect_the_second_start_raises(*window, Permissions::as_the_test);
      StartedProgram runner("vantrel-invoke", {"plugin:process|restart"});
      EXPECT_EQ(runner.end(), 0) << runner.output();
      const size_t again = wait_for_start(pid, started + 1);
      EXPECT_NE(again, std::string::npos) << read_text(log_file()) << window->output() << runner.output();
      if (again != std::string::npos) started = again;
      other.let_go();
    }
    // The program in its place takes the end signal once it has its handler.
    ASSERT_TRUE(vantrel::testing::wait_until(
        [&] { return vantrel::testing::signal_is(pid, SIGTERM, vantrel::testing::SignalAction::caught); }));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(window->end().has_value()) << window->output();
  }
}

// With no window on the data folder, another user listens at the name made from the folder's path:
// the runner's restart starts the window.
TEST_F(OneDesktopPerDataFolder, ARestartStartsTheWindowWhateverAnotherUserListensAt) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  fs::permissions(home_.path(), fs::perms(0755));
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  AnotherUser other({window_names(data_folder_)[1]}, {});
  ASSERT_EQ(other.held(), 1);

  StartedProgram runner("vantrel-invoke", {"plugin:process|restart"});
  EXPECT_EQ(runner.end(), 0) << runner.output();
  const std::string started = " started from " VANTREL_BINARY_DIR;
  const size_t at = vantrel::testing::wait_for_text(log_file(), started);
  ASSERT_NE(at, std::string::npos) << read_text(log_file()) << runner.output();
  const pid_t window = started_process(read_text(log_file()), at);
  ASSERT_GT(window, 0) << read_text(log_file());
  ::kill(window, SIGKILL);
}

// From a network namespace of its own (another container, a sandbox), a start reaches the window and
// brings it to the front, and the runner's sign-out reaches it and ends the session it shows.
TEST_F(OneDesktopPerDataFolder, AStartFromAnotherNetworkNamespaceReachesTheWindow) {
  if (std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespace can be made here";
  use_data_home(home_.path() / "data");
  auto window = open_window();

  const auto start = in_another_network_namespace("vantrel", {});
  const auto code = start->end();
  ASSERT_TRUE(code.has_value()) << start->output();
  EXPECT_EQ(*code, 0) << start->output();
  EXPECT_TRUE(start->output().ends_with("Vantrel is already running.\n")) << start->output();

  const size_t logged = read_text(log_file()).size();
  const auto sign_out = in_another_network_namespace("vantrel-invoke", {"sign_out"});
  EXPECT_TRUE(sign_out->end().has_value()) << sign_out->output();
  EXPECT_NE(vantrel::testing::wait_for_text(
                log_file(), "the session was ended by another program on this data folder", logged),
            std::string::npos)
      << read_text(log_file()) << window->output() << sign_out->output();
  EXPECT_TRUE(window->running()) << window->output();
}

// A window this program cannot reach holds the data folder: one of an earlier build, or one started in
// another session or namespace, which listens where this one does not look. A start, the runner's
// restart and its sign-out each say so at once, and why; the sign-out says the window still shows the
// session.
TEST_F(OneDesktopPerDataFolder, AWindowOutOfReachIsToldAtOnceWithWhy) {
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  const UniqueFd folder(::open(data_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
  const UniqueFd lock(::open((data_folder_ / "desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(lock.get(), F_OFD_SETLK, &whole), 0);

  // The holder, this test's own process, is named as a window of an earlier build would be.
  const std::string pid = std::to_string(::getpid());
  std::string name = read_text("/proc/self/comm");
  if (name.ends_with('\n')) name.pop_back();
  const std::string why = "Vantrel is already running, out of reach of this start: process " + pid + " (" + name +
                          ") of this user holds its data folder, a window of an earlier version or one started "
                          "in another session or namespace. Close that window, or end it (kill " +
                          pid + "), then start Vantrel again.";
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string says;
  };
  const Case cases[] = {
      {"vantrel", {}, why + "\n"},
      {"vantrel-invoke", {"plugin:process|restart"}, "\"Could not restart Vantrel: " + why + "\"\n"},
      {"vantrel-invoke", {"sign_out"}, "shows the session until it closes: " + why + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? c.program : c.arguments[0]);
    StartedProgram asking(c.program, c.arguments);
    const auto code = asking.end();
    ASSERT_TRUE(code.has_value()) << asking.output();
    EXPECT_NE(asking.output().find(c.says), std::string::npos) << asking.output();
  }
}

// The window started in the user's session; desktop.lock removed (a restore, a clean-up of lock
// files); then a start from another place: without a runtime folder of the user's alone (su, cron,
// an ssh session), on a file system whose table of locks names another device than stat (btrfs), or
// from a sandbox with a process table of its own, which does not list the window's lock. Each meets
// the window's claim: it reaches the window or says why, and no second window starts.
TEST_F(OneDesktopPerDataFolder, AStartFromAnotherPlaceMeetsTheWindowsClaim) {
  const vantrel::testing::ScopedEnv cache("XDG_CACHE_HOME", (home_.path() / "cache").string());
  const std::string program = VANTREL_BINARY_DIR "/vantrel";
  const fs::path others_enter = home_.path() / "others-enter";
  fs::create_directory(others_enter);
  fs::permissions(others_enter, fs::perms(0755));
  const BtrfsMount btrfs(home_.path() / "btrfs");
  const auto sandbox = own_process_table();
  struct Case {
    const char* name;
    fs::path data_home;
    std::optional<std::vector<std::string>>
        start;  // the start from the other place; none where it cannot be made
    std::string not_made;
  };
  std::vector<std::string> in_sandbox = sandbox.value_or(std::vector<std::string>{});
  in_sandbox.insert(in_sandbox.end(), {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", program});
  const Case cases[] = {
      {"a runtime folder others may enter, on btrfs", home_.path() / "btrfs" / "data",
       btrfs.problem().empty() ? std::optional(std::vector<std::string>{
                                     "/usr/bin/env", "XDG_RUNTIME_DIR=" + others_enter.string(), program})
                               : std::nullopt,
       btrfs.problem()},
      {"no runtime folder, in a sandbox with a process table of its own", home_.path() / "data",
       sandbox ? std::optional(in_sandbox) : std::nullopt, "no pid namespace can be made here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.start) {
      std::cout << "skipped, " << c.name << ": " << c.not_made << "\n";
      continue;
    }
    use_data_home(c.data_home);
    auto window = open_window();
    ASSERT_TRUE(fs::remove(data_folder_ / "desktop.lock"));

    const std::vector<std::string> arguments(c.start->begin() + 1, c.start->end());
    StartedProgram start(c.start->front(), arguments);
    const auto code = start.end();
    EXPECT_TRUE(code.has_value()) << "a second window runs on the data folder: " << start.output();
    if (!code) continue;
    EXPECT_TRUE(start.output().ends_with("Vantrel is already running.\n") ||
                start.output().find("out of reach") != std::string::npos)
        << start.output();
    EXPECT_TRUE(window->running()) << window->output();
    ASSERT_TRUE(vantrel::testing::wait_until([&] {
      return vantrel::testing::signal_is(window->pid(), SIGTERM, vantrel::testing::SignalAction::caught);
    }));
    ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
    EXPECT_TRUE(window->end().has_value()) << window->output();
  }
}

// Another user took the flock of a data folder that let others in, handed it to a process of its own
// and ended; the number of the process that took it went to one of the user's. The table of locks
// still names that number: the lock is not taken for the user's, and the user gets the folder.
TEST(DesktopClaimBesideAnotherUser, TakesTheFolderWhoseLockTakersNumberWentToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  // Only the first pid namespace's table names a lock whose taker ended; any other leaves it out.
  std::error_code unread;
  if (fs::read_symlink("/proc/self/ns/pid", unread) != "pid:[4026531836]")
    GTEST_SKIP() << "the tests do not run in the first pid namespace";
  ScratchFolder scratch;
  fs::permissions(scratch.path(), fs::perms(0755));
  const vantrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const vantrel::testing::ScopedEnv cache("XDG_CACHE_HOME", (scratch.path() / "cache").string());
  const fs::path path = scratch.path() / testing::kIdentifier;
  fs::create_directory(path);
  fs::permissions(path, fs::perms(0755));
  AnotherUsersHandedOnLock other(path);
  ASSERT_TRUE(other.held());
  const ProcessWithId users(other.taker());
  if (!users.problem().empty())
    GTEST_SKIP() << "no process can be given a chosen id here: " << users.problem();

  const auto claim = DesktopClaim::take(
      path, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_TRUE(*claim) << "another user's lock was taken for one of the user's windows";
}

// A process of the user's own, not a Vantrel, holds an flock on the data folder, running or stopped: a
// start ends saying which process holds the folder, whether it is stopped, and what to do.
TEST_F(OneDesktopPerDataFolder, AStartSaysWhichOfTheUsersProcessesHoldsTheFolder) {
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  StartedProgram holder("/usr/bin/flock", {"-o", "-x", data_folder_.string(), "sleep", "600"});
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return testing::folder_locked(data_folder_); })) << holder.output();
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    if (stopped) {
      ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
    }
    StartedProgram start("vantrel", {});
    const auto code = start.end();
    ASSERT_TRUE(code.has_value()) << start.output();
    EXPECT_EQ(*code, 1) << start.output();
    const std::string pid = std::to_string(holder.pid());
    EXPECT_NE(start.output().find("process " + pid + " (flock" + (stopped ? ", stopped" : "") +
                                  ") of this user holds its data folder"),
              std::string::npos)
        << start.output();
    EXPECT_NE(start.output().find(stopped ? "kill -CONT " + pid : "kill " + pid), std::string::npos)
        << start.output();
  }
  ::kill(holder.pid(), SIGKILL);
  ::kill(holder.pid(), SIGCONT);
}

// The data folder let others in once, and another user took its flock then; the user's first window
// narrowed it to the user alone. Once that window has ended, the next start gets a window all the same
// while the other user holds on.
TEST_F(OneDesktopPerDataFolder, AFolderNarrowedUnderAnotherUsersLockKeepsNoOneOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  fs::permissions(home_.path(), fs::perms(0755));
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  fs::permissions(home_.path() / "data", fs::perms(0755));
  fs::permissions(data_folder_, fs::perms(0755));
  AnotherUser other({}, data_folder_);
  ASSERT_EQ(other.held(), 1);
  {
    auto first = open_window();
    ASSERT_EQ(fs::status(data_folder_).permissions() & fs::perms::all, fs::perms::owner_all);
    // Signalled before it has its own way with SIGTERM, a window that has just started would simply be
    // killed, with no end of its own.
    ASSERT_TRUE(vantrel::testing::wait_until([&] {
      return vantrel::testing::signal_is(first->pid(), SIGTERM, vantrel::testing::SignalAction::caught);
    }));
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    ASSERT_TRUE(first->end().has_value()) << first->output();
  }
  const size_t logged = read_text(log_file()).size();
  StartedProgram again("vantrel", {});
  const std::string line = ", process " + std::to_string(again.pid()) + ",";
  EXPECT_TRUE(vantrel::testing::wait_until(
      [&] { return !again.running() || read_text(log_file()).find(line, logged) != std::string::npos; }));
  EXPECT_NE(read_text(log_file()).find(line, logged), std::string::npos) << again.output();
}

}  // namespace
}  // namespace vantrel::platform
