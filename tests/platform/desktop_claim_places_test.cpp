// One window per data folder wherever a start meets it, as the real program keeps it under Xvfb: through
// a second view of the folder (a FUSE mount of it at another path), while the window's own folder is
// missing for a moment, and when the runtime folder cannot take one more file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "platform/mounts.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::fuse_view;
using testing::Mount;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::StartedProgram;
using vantrel::testing::read_text;

class OneDesktopThroughEveryPlace : public OneDesktopPerDataFolder {
 protected:
  // Once `start` has either ended or logged its start as a window: whether it became a window.
  bool became_a_window(StartedProgram& start, size_t logged) {
    return logged_as_a_window(start, logged, ", process " + std::to_string(start.pid()) + ",");
  }

  // A second start through `data_home` ends at once, telling that a window runs, and `window` goes on.
  void expect_a_start_through(const fs::path& data_home, StartedProgram& window) {
    use_data_home(data_home);
    const size_t logged = read_text(log_file()).size();
    StartedProgram second("vantrel", {});
    if (became_a_window(second, logged)) {
      ADD_FAILURE() << "a second window runs through " << data_home;
      ::kill(second.pid(), SIGKILL);
      (void)second.end();
      return;
    }
    const auto code = second.end();
    ASSERT_TRUE(code.has_value()) << second.output();
    EXPECT_EQ(*code, 0) << second.output();
    EXPECT_TRUE(second.output().ends_with("Vantrel is already running.\n")) << second.output();
    EXPECT_TRUE(window.running()) << window.output();
  }
};

// The data folder's home seen at a second path through a FUSE view: a window started through either
// path is the one window of the folder, and a start through the other reaches it.
TEST_F(OneDesktopThroughEveryPlace, AFuseViewOfTheFolderMeetsTheWindowEitherWay) {
  const fs::path real = home_.path() / "data";
  fs::create_directories(real / kIdentifier);
  fs::permissions(real / kIdentifier, fs::perms::owner_all);
  const auto view = fuse_view(real, home_.path() / "view");
  if (!view->problem().empty()) GTEST_SKIP() << "no FUSE view of a folder here: " << view->problem();
  struct Case {
    const char* name;
    fs::path first, second;
  };
  const Case cases[] = {
      {"the window on the real path, a start through the view", real, home_.path() / "view"},
      {"the window through the view, a start on the real path", home_.path() / "view", real},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(c.first);
    auto window = open_window();
    expect_a_start_through(c.second, *window);
    ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
    EXPECT_TRUE(window->end().has_value()) << window->output();
  }
}

// The window's own folder in the runtime folder removed while the window is stopped for a second (a
// loaded machine), and a runner signs out at that moment: the window is told.
TEST_F(OneDesktopThroughEveryPlace, ASignOutWhileTheWindowsOwnFolderIsGoneReachesIt) {
  using namespace std::chrono_literals;
  use_data_home(home_.path() / "data");
  auto window = open_window();
  const size_t logged = read_text(log_file()).size();
  ASSERT_EQ(::kill(window->pid(), SIGSTOP), 0);
  fs::remove_all(home_.path() / "runtime" / "vantrel");
  StartedProgram runner("vantrel-invoke", {"sign_out"});
  const auto moment = std::chrono::steady_clock::now() + 1s;
  while (runner.running() && std::chrono::steady_clock::now() < moment) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(::kill(window->pid(), SIGCONT), 0);
  ASSERT_TRUE(runner.end().has_value()) << runner.output();
  EXPECT_EQ(runner.output().find("could not be told"), std::string::npos) << runner.output();
  EXPECT_NE(vantrel::testing::wait_for_text(
                log_file(), "the session was ended by another program on this data folder", logged),
            std::string::npos)
      << runner.output();
  EXPECT_TRUE(window->running()) << window->output();
}

// A runtime folder of its own whose every inode is taken, with the window's own folder already in it:
// the window starts all the same, in the cache folder, and a second start reaches it there.
TEST_F(OneDesktopThroughEveryPlace, ARuntimeFolderWithNoFreeInodeGivesWayToTheCacheFolder) {
  const fs::path runtime = home_.path() / "full-runtime";
  const Mount full(
      runtime, "mount -t tmpfs -o size=1m,nr_inodes=16,mode=0700 vantrel-test '" + runtime.string() + "'");
  if (!full.problem().empty()) GTEST_SKIP() << full.problem();
  fs::create_directory(runtime / "vantrel");
  fs::permissions(runtime / "vantrel", fs::perms::owner_all);
  for (int i = 0; i < 64; ++i) {
    std::ofstream filler(runtime / ("filler-" + std::to_string(i)));
    if (!filler) break;
  }
  const vantrel::testing::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", runtime.string());
  use_data_home(home_.path() / "data");
  StartedProgram window("vantrel", {});
  ASSERT_TRUE(became_a_window(window, 0)) << window.output() << read_text(log_file());
  expect_a_start_through(home_.path() / "data", window);
}

}  // namespace
}  // namespace vantrel::platform
