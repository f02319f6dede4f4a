// The claim holds the data folder, not its name, as the real program keeps it under Xvfb: a window
// whose folder is moved or removed keeps that folder, and a start on the path reaches it while the
// path leads there, or runs on what the path leads to now; a lock file spoiled by a link, a folder or
// a read-only copy is replaced or the start is refused. Never two programs on one folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "platform/unique_fd.hpp"
#include "support/folder_snapshot.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::address_of;
using testing::ask_to_restart;
using testing::expect_the_second_start_raises;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
using testing::StartedProgram;
using vantrel::testing::read_text;
using vantrel::testing::snapshot_folder;

// Whether some program holds the claim of the data folder that `folder` names now.
bool claimed(const fs::path& folder) {
  const UniqueFd lock(
      ::open((folder / "desktop.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return lock && ::fcntl(lock.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Whether some program holds the data folder that `folder` names now locked, its lock file there or not.
bool folder_held(const fs::path& folder) {
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened && ::flock(opened.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Moves `from` to `to` as mv does: into `to` when a folder is there.
void move_as_mv_does(const fs::path& from, const fs::path& to) {
  fs::rename(from, fs::is_directory(to) ? to / from.filename() : to);
}

// A window whose data folder is moved aside and back, once after a second and fifty times at once, or
// whose lock file is removed, keeps its folder: nothing is made at the path meanwhile, nothing ends up
// nested in the folder, every later start reaches the window, and what the window saves lands in the
// folder. A move two levels above then takes the window's folder along: a start on the path runs on a
// new folder there, and each window writes only its own, through restarts in place too.
TEST_F(OneDesktopPerDataFolder, AWindowKeepsTheFolderItClaimedWhereverItGoes) {
  use_data_home(home_.path() / ".local" / "share");
  fs::create_directories(data_folder_);
  std::ofstream(data_folder_ / "state.json") << R"({"termsAccepted":true,"email":"first@example.test"})";
  auto window = open_window();

  const fs::path aside = data_folder_.string() + ".bak";
  const fs::path other = data_folder_.string() + "2";
  struct Case {
    const char* name;
    std::function<void()> move;
    fs::path moved_to;
  };
  const Case cases[] = {
      {"moved aside and back a second later",
       [&] {
         move_as_mv_does(data_folder_, aside);
         std::this_thread::sleep_for(std::chrono::seconds(1));
         move_as_mv_does(aside, data_folder_);
       },
       aside},
      {"moved away and back fifty times",
       [&] {
         for (int round = 0; round < 50; ++round) {
           move_as_mv_does(data_folder_, other);
           move_as_mv_does(other, data_folder_);
         }
       },
       other},
      {"its lock file removed", [&] { fs::remove(data_folder_ / "desktop.lock"); }, aside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.move();
    EXPECT_FALSE(fs::exists(c.moved_to));
    EXPECT_FALSE(fs::exists(data_folder_ / c.moved_to.filename()))
        << "the user's folder is nested in another";
    EXPECT_TRUE(window->running()) << window->output();
    expect_the_second_start_raises(*window, Permissions::as_the_test);
  }
  // The restart saves state.json as the window holds it: the older key read at start, written anew.
  const pid_t pid = window->pid();
  ASSERT_TRUE(ask_to_restart(data_folder_));
  EXPECT_NE(vantrel::testing::wait_for_text(data_folder_ / "state.json", "\"setupDone\": true"),
            std::string::npos)
      << vantrel::testing::read_text(data_folder_ / "state.json") << window->output();
  size_t started = wait_for_start(pid, wait_for_start(pid) + 1);
  ASSERT_NE(started, std::string::npos) << read_text(log_file()) << window->output();
  // The folder stays held through the restart, and the lock file removed is not made again.
  EXPECT_TRUE(folder_held(data_folder_)) << window->output();
  EXPECT_FALSE(fs::exists(data_folder_ / "desktop.lock")) << "made again";

  const fs::path old_local = home_.path() / ".local.old";
  fs::rename(home_.path() / ".local", old_local);
  const fs::path taken_along = old_local / "share" / kIdentifier;
  auto second = open_window();
  EXPECT_TRUE(second->running()) << second->output();
  fs::remove(taken_along / "state.json");
  // The first window saves into the folder it took along and restarts on that folder, in the same
  // process; the second keeps its own.
  ASSERT_TRUE(ask_to_restart(taken_along));
  started = wait_for_start(pid, started + 1);
  ASSERT_NE(started, std::string::npos) << read_text(log_file()) << window->output();
  // The account is the session record's, never written from memory: what the first window alone holds
  // is the setup it finished (the older key it read at start).
  EXPECT_NE(vantrel::testing::read_text(taken_along / "state.json").find("\"setupDone\": true"),
            std::string::npos)
      << vantrel::testing::read_text(taken_along / "state.json");
  EXPECT_EQ(vantrel::testing::read_text(data_folder_ / "state.json").find("\"setupDone\": true"),
            std::string::npos)
      << "the first window wrote the second's folder";
  EXPECT_TRUE(window->running()) << window->output();
  expect_the_second_start_raises(*second, Permissions::as_the_test);
  ASSERT_TRUE(ask_to_restart(taken_along));
  ASSERT_NE(wait_for_start(pid, started + 1), std::string::npos) << read_text(log_file()) << window->output();
  EXPECT_TRUE(window->running()) << window->output();
}

// A signed-in window whose data folder was moved, then restarted in place, goes on with the folder it
// holds: the same process, signed in again from the tokens there, its state kept and saved there, and
// nothing made at the old path. With a file then put at that path, the next restart goes on the same.
TEST_F(OneDesktopPerDataFolder, ARestartGoesOnWithTheFolderTheWindowHolds) {
  fake_.on("POST", "/v1/auth/refresh")
      .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake_.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  std::ofstream(data_folder_ / "device-token") << "local-session";
  std::ofstream(data_folder_ / "app-refresh-token") << "r0";
  std::ofstream(data_folder_ / "state.json") << R"({"email":"moved@example.test","uiZoom":1.5})";
  auto window = open_window();
  const pid_t pid = window->pid();
  size_t started = wait_for_start(pid);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return fake_.count("GET", "/v1/me") == 1; }))
      << read_text(log_file());

  const fs::path moved = data_folder_.string() + ".moved";
  fs::rename(data_folder_, moved);
  struct Case {
    const char* name;
    std::function<void()> at_the_old_path;
  };
  const Case cases[] = {
      {"nothing at the old path", [] {}},
      {"a file at the old path", [&] { std::ofstream(data_folder_) << "not a folder\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.at_the_old_path();
    const auto old_path = fs::symlink_status(data_folder_).type();
    // Held open, so that the file system cannot hand its inode to the file saved in its place.
    const UniqueFd held_before(::open((moved / "state.json").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat saved_before {};
    ASSERT_EQ(::fstat(held_before.get(), &saved_before), 0);
    const size_t loads = fake_.count("GET", "/v1/me");

    ASSERT_TRUE(ask_to_restart(moved)) << window->output();
    started = wait_for_start(pid, started + 1);
    ASSERT_NE(started, std::string::npos) << read_text(log_file()) << window->output();
    // Signed in again, from the tokens in the folder it holds.
    EXPECT_TRUE(vantrel::testing::wait_until([&] { return fake_.count("GET", "/v1/me") > loads; }))
        << read_text(log_file());
    // What this program held, saved by it where the folder is now.
    struct stat saved {};
    ASSERT_EQ(::stat((moved / "state.json").c_str(), &saved), 0);
    EXPECT_NE(saved.st_ino, saved_before.st_ino);
    const std::string state = read_text(moved / "state.json");
    EXPECT_NE(state.find("moved@example.test"), std::string::npos) << state;
    EXPECT_NE(state.find("\"uiZoom\": 1.5"), std::string::npos) << state;
    EXPECT_EQ(fs::symlink_status(data_folder_).type(), old_path) << "something was made at the old path";
    EXPECT_TRUE(window->running()) << window->output();
  }
  EXPECT_EQ(read_text(data_folder_), "not a folder\n");
}

// A signed-in window whose data folder was removed, again and again for a moment. The runner's restart
// on the path reaches that window, which does not restart (a new program would start on an empty
// folder, signed out), and starts no window of its own: it says why. A start on the path then runs on
// a new folder, and the first window writes nothing into it. Asked to restart again (at its address,
// taken before the folder went), the first window does not either. It goes on in the same process,
// signed in, and its log says why, and tells once that the folder was removed.
TEST_F(OneDesktopPerDataFolder, AWindowWhoseFolderWasRemovedWritesNowhereElseAndDoesNotRestart) {
  fake_.on("POST", "/v1/auth/refresh")
      .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake_.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  std::ofstream(data_folder_ / "device-token") << "local-session";
  std::ofstream(data_folder_ / "app-refresh-token") << "r0";
  std::ofstream(data_folder_ / "state.json") << R"({"email":"removed@example.test"})";
  auto window = open_window();
  const pid_t pid = window->pid();
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return fake_.count("GET", "/v1/me") == 1; }))
      << read_text(log_file());
  const DesktopAddress first_window = address_of(data_folder_);
  // The window may be saving what its sign-in brought as the folder goes: a file it makes meanwhile
  // goes with the next round.
  std::error_code saving;
  for (int round = 0; round < 200; ++round) fs::remove_all(data_folder_, saving);
  ASSERT_FALSE(fs::exists(data_folder_));
  const std::string refused =
      "Could not restart Vantrel: the data folder " + data_folder_.string() + " was removed.";
  // The runner's restart on the path reaches the window that was claimed there, which does not
  // restart, and starts no window of its own.
  StartedProgram runner("vantrel-invoke", {"plugin:process|restart"});
  const auto runner_code = runner.end();
  ASSERT_TRUE(runner_code.has_value()) << runner.output();
  EXPECT_EQ(*runner_code, 1) << runner.output();
  EXPECT_TRUE(runner.output().ends_with("\"" + refused + "\"\n")) << runner.output();
  EXPECT_FALSE(fs::exists(data_folder_)) << "the runner made the removed folder again";

  auto second = open_window();
  EXPECT_TRUE(second->running()) << second->output();
  EXPECT_TRUE(window->running()) << window->output();
  ASSERT_EQ(testing::answer_to_restart(first_window), "removed\n");
  const size_t said = vantrel::testing::wait_for_text(log_file(), refused);
  ASSERT_NE(said, std::string::npos) << read_text(log_file()) << window->output();
  const std::string log = vantrel::testing::read_text(log_file());
  EXPECT_EQ(log.find(", process " + std::to_string(pid) + ",", wait_for_start(pid) + 1), std::string::npos)
      << "it started again: " << log;
  EXPECT_TRUE(window->running()) << window->output();
  EXPECT_EQ(vantrel::testing::read_text(data_folder_ / "state.json").find("removed@example.test"),
            std::string::npos)
      << "the first window wrote the second's folder";
  // The first window tells it once.
  const std::string told = "the data folder " + data_folder_.string() + " was removed while this window ran";
  const size_t first_told = log.find(told);
  EXPECT_NE(first_told, std::string::npos) << log;
  EXPECT_EQ(log.find(told, first_told + 1), std::string::npos) << log;
  EXPECT_TRUE(second->running()) << second->output();
}

// A window whose data folder the user took every right on (chmod 000), or all but the right to pass
// (chmod 100), then one whose folder was moved as well, each as its restart's start check was about
// to pass: the window goes on in the same process, its page shown again, and nothing is made at the
// old path. (Asked while the folder could still be looked into, as the program's own page or update
// would ask it: run by a user who took the rights away, no other program can open the folder to find
// the window.)
TEST_F(OneDesktopPerDataFolder, ARestartGoesOnWithAHeldFolderItHasNoRightsOn) {
  vantrel::testing::XServer x;
  ASSERT_TRUE(x.open());
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  const testing::StartCheckHeldAtItsEnd check(home_.path() / "program");
  auto window = open_window(Permissions::as_a_user, check.program().string());
  const pid_t pid = window->pid();
  check.window_is(pid);
  size_t started = wait_for_start(pid);
  const fs::path moved = data_folder_.string() + ".moved";
  struct Case {
    const char* name;
    fs::perms rights;
    bool moved;
  };
  const Case cases[] = {
      {"no rights", fs::perms::none, false},
      {"only the right to pass", fs::perms::owner_exec, false},
      {"moved, with no rights", fs::perms::none, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return testing::main_window_shown(x); }))
        << window->output();
    // The restart before listens again once it has started.
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return ask_to_restart(data_folder_); }))
        << window->output();
    UniqueFd gate = check.wait_until_held();
    ASSERT_TRUE(gate) << read_text(log_file()) << window->output();
    const fs::path folder = c.moved ? moved : data_folder_;
    if (c.moved) fs::rename(data_folder_, moved);
    fs::permissions(folder, c.rights);
    ASSERT_EQ(::write(gate.get(), "go\n", 3), 3);
    gate.reset();
    started = wait_for_start(pid, started + 1);
    ASSERT_NE(started, std::string::npos) << read_text(log_file()) << window->output();
    EXPECT_TRUE(vantrel::testing::wait_until([&] { return testing::main_window_shown(x); }))
        << window->output();
    EXPECT_TRUE(window->running()) << window->output();
    fs::permissions(folder, fs::perms::owner_all);
    if (c.moved) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(data_folder_))) << "something was made at the old path";
    }
  }
}

// A start of an earlier build stopped halfway through claiming the folder (here: the test, holding
// what such a start holds: the folder's own lock) keeps a second start waiting only a moment; that
// start then ends with a sentence that says why it cannot reach the program, naming the process that
// holds the folder (the test's own, whose name begins as the program's).
TEST_F(OneDesktopPerDataFolder, AStartStoppedHalfwayThroughItsClaimHoldsUpNoOther) {
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  const UniqueFd halfway(::open(data_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(halfway.get(), LOCK_EX), 0);
  StartedProgram start("vantrel", {});
  const auto code = start.end();
  ASSERT_TRUE(code.has_value()) << "it still waits: " << start.output();
  EXPECT_EQ(*code, 1) << start.output();
  // The sentence stands on a line of its own: the window libraries may say something on standard error
  // before it (a shader cache they cannot make).
  EXPECT_NE(("\n" + start.output())
                .find("\nVantrel is already running, out of reach of this start: process " +
                      std::to_string(::getpid()) + " (vantrel"),
            std::string::npos)
      << start.output();
  EXPECT_NE(start.output().find("of this user holds its data folder"), std::string::npos) << start.output();
  EXPECT_FALSE(claimed(data_folder_));
}

// desktop.lock spoiled the way a data folder restored from a backup may have it: a link to a file
// elsewhere, a folder, a read-only file. The start replaces it, without following the link, and a
// second start brings the first to the front; a folder with files in it is not thrown away, and the
// start is refused with a sentence.
TEST_F(OneDesktopPerDataFolder, ASpoiledLockIsReplacedOrTheStartRefused) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "notes.txt") << "someone else's file\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock)> spoil;
    const char* refused;  // how the refused start's last line ends; null where the start runs
  };
  const Case cases[] = {
      {"a link to a file elsewhere",
       [&](const fs::path& lock) { fs::create_symlink(elsewhere / "notes.txt", lock); }, nullptr},
      {"an empty folder", [](const fs::path& lock) { fs::create_directory(lock); }, nullptr},
      {"a read-only file",
       [](const fs::path& lock) {
         std::ofstream(lock) << "";
         fs::permissions(lock, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       nullptr},
      {"a folder with files in it",
       [](const fs::path& lock) {
         fs::create_directory(lock);
         std::ofstream(lock / "kept") << "kept\n";
       },
       "is a folder with files in it.\n"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(home_.path() / ("data-" + std::to_string(++made)));
    fs::create_directories(data_folder_);
    const fs::path lock = data_folder_ / "desktop.lock";
    c.spoil(lock);
    const auto elsewhere_before = snapshot_folder(elsewhere);

    if (c.refused != nullptr) {
      StartedProgram start("vantrel", {}, Permissions::as_a_user);
      const auto code = start.end();
      ASSERT_TRUE(code.has_value()) << "it runs unclaimed: " << start.output();
      EXPECT_EQ(*code, 1) << start.output();
      const std::string says =
          "\nVantrel cannot start without claiming its data folder: " + lock.string() + " " + c.refused;
      EXPECT_TRUE(("\n" + start.output()).ends_with(says)) << start.output();
      EXPECT_TRUE(fs::exists(lock / "kept"));
    } else {
      auto window = open_window(Permissions::as_a_user);
      EXPECT_TRUE(claimed(data_folder_)) << window->output();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
      expect_the_second_start_raises(*window, Permissions::as_a_user);
    }
    EXPECT_EQ(snapshot_folder(elsewhere), elsewhere_before);
  }
}

}  // namespace
}  // namespace vantrel::platform
