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
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_processes.hpp"
#include "support/owner.hpp"
#include "support/text_files.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::address_of;
using testing::expect_the_second_start_raises;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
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
  AnotherUser(const std::vector<DesktopAddress>& names, const fs::path& locked) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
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
      (void)!::write(ready[1], &held, 1);
      char end = 0;
      (void)!::read(go[0], &end, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    if (::read(ready[0], &held_, 1) != 1) held_ = -1;
    ::close(ready[0]);
  }
  ~AnotherUser() { let_go(); }
  AnotherUser(const AnotherUser&) = delete;
  AnotherUser& operator=(const AnotherUser&) = delete;

  // How many of the names and locks it took.
  int held() const { return held_; }

  void let_go() {
    if (pid_ <= 0) return;
    ::close(go_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  char held_ = 0;
};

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

  const std::string why =
      "Vantrel is already running, out of reach of this start: a window of an earlier version, or one "
      "started in another session or namespace, holds its data folder.";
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

}  // namespace
}  // namespace vantrel::platform
