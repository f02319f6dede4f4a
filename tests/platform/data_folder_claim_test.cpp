// The claim holds the data folder, not its name, as the real program keeps it under Xvfb: a window
// whose folder is moved or removed claims the path again, or ends when another start has it first;
// a lock file spoiled by a link, a folder or a read-only copy is replaced or the start is refused.
// Never two desktop programs on one path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "platform/unique_fd.hpp"
#include "support/folder_snapshot.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::expect_the_second_start_raises;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
using testing::StartedProgram;
using vantrel::testing::read_text;
using vantrel::testing::snapshot_folder;

// Whether some program holds the claim of the data folder that `folder` names now.
bool claimed(const fs::path& folder) {
  const UniqueFd lock(::open((folder / "desktop.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return lock && ::fcntl(lock.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Waits until a program claims the folder at `folder`, within a bound no busy machine comes near.
bool wait_until_claimed(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!claimed(folder)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Stops the process `pid` and waits until each of its threads has stopped: the signal only asks, and
// a thread on its way may still act for a moment.
bool stop(pid_t pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    std::error_code error;
    for (fs::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) {
      const std::string stat = read_text(task->path() / "stat");
      const size_t name_end = stat.rfind(')');
      if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'T' &&
          stat[name_end + 2] != 't')
        all = false;
    }
    if (error) return false;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The folder moved away, or removed with everything in it, under a running window: the window claims
// the path again before a second start comes, and that start brings it to the front.
TEST_F(OneDesktopPerDataFolder, AWindowClaimsItsPathAgainWhenItsFolderIsMovedOrRemoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> change;
  };
  const Case cases[] = {
      {"moved", [](const fs::path& folder) { fs::rename(folder, folder.string() + ".moved"); }},
      {"removed", [](const fs::path& folder) { fs::remove_all(folder); }},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(home_.path() / ("data-" + std::to_string(++made)));
    auto window = open_window();
    c.change(data_folder_);
    if (!wait_until_claimed(data_folder_)) {
      ADD_FAILURE() << "nothing claims the path: " << window->output();
      continue;
    }
    expect_the_second_start_raises(*window, Permissions::as_the_test);
  }
}

// A second start that comes first (the window stopped while its folder was moved) keeps the path:
// the window, going on, finds the path claimed and ends at once, saving nothing.
TEST_F(OneDesktopPerDataFolder, AWindowWhoseMovedFolderAnotherStartClaimedEnds) {
  use_data_home(home_.path() / "data");
  auto window = open_window();
  ASSERT_TRUE(stop(window->pid()));
  fs::rename(data_folder_, data_folder_.string() + ".moved");
  auto second = open_window();
  ASSERT_TRUE(claimed(data_folder_));

  ASSERT_EQ(::kill(window->pid(), SIGCONT), 0);
  const auto code = window->end();
  ASSERT_TRUE(code.has_value()) << "two desktop programs run on the path: " << window->output();
  EXPECT_EQ(*code, 1) << window->output();
  EXPECT_NE(window->output().find("another Vantrel now runs on it. This window ends without saving.\n"),
            std::string::npos)
      << window->output();
  EXPECT_TRUE(second->running()) << second->output();
  EXPECT_TRUE(claimed(data_folder_));
}

// A start stopped halfway through claiming the folder (here: the test, holding what such a start
// holds) keeps a second start waiting only so long; that start then ends with a sentence.
TEST_F(OneDesktopPerDataFolder, AStartStoppedHalfwayThroughItsClaimHoldsUpNoOther) {
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  const UniqueFd halfway(::open(data_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(halfway.get(), LOCK_EX), 0);
  StartedProgram start("vantrel", {});
  const auto code = start.end();
  ASSERT_TRUE(code.has_value()) << "it still waits: " << start.output();
  EXPECT_EQ(*code, 1) << start.output();
  EXPECT_TRUE(start.output().ends_with(" is claiming it and does not finish.\n")) << start.output();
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
