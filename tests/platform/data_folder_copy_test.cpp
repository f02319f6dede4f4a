// A copy of the data folder made while its window runs (`cp -a`, as a backup or a move to another disk
// makes it) takes the window's desktop.claim along: a request on the copy reaches no window but the
// copy's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop_programs.hpp"
#include "support/child_processes.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::OneDesktopPerDataFolder;
using testing::StartedProgram;
using vantrel::testing::read_text;

// How many times `text` is in the log after `from`.
size_t count_after(const std::string& log, const std::string& text, size_t from) {
  size_t count = 0;
  for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// The window runs on its folder, and the folder is copied whole beside it for each row. The runner's
// sign-out on a copy leaves the window's session alone (its sign-out on the window's own folder, after
// it, is the one the window is told of); a start on a copy opens a window of the copy's own rather
// than bringing the first one to the front.
TEST_F(OneDesktopPerDataFolder, ACopyOfTheFolderMadeWhileTheWindowRunsReachesOnlyItsOwnWindow) {
  use_data_home(home_.path() / "data");
  auto window = open_window();
  const fs::path original_home = home_.path() / "data";
  ASSERT_TRUE(fs::exists(data_folder_ / "desktop.claim"));
  const auto use_a_copy = [&](const std::string& name) {
    const fs::path copy_home = home_.path() / name;
    fs::create_directories(copy_home);
    const std::string copy = "cp -a '" + data_folder_.string() + "' '" + copy_home.string() + "/'";
    EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
    EXPECT_TRUE(fs::exists(copy_home / testing::kIdentifier / "desktop.claim"));
    use_data_home(copy_home);
  };
  const std::string ended = "the session was ended by another program on this data folder";

  {
    SCOPED_TRACE("the runner's sign-out on a copy");
    const size_t logged = read_text(log_file()).size();
    use_a_copy("copy-signed-out");
    StartedProgram on_the_copy("vantrel-invoke", {"sign_out"});
    ASSERT_TRUE(on_the_copy.end().has_value()) << on_the_copy.output();
    use_data_home(original_home);
    StartedProgram on_the_original("vantrel-invoke", {"sign_out"});
    ASSERT_TRUE(on_the_original.end().has_value()) << on_the_original.output();
    ASSERT_NE(vantrel::testing::wait_for_text(log_file(), ended, logged), std::string::npos)
        << on_the_original.output();
    EXPECT_EQ(count_after(read_text(log_file()), ended, logged), 1u)
        << "the window was told of the sign-out on the copy: " << read_text(log_file()).substr(logged);
  }
  {
    SCOPED_TRACE("a start on a copy");
    use_a_copy("copy-started");
    StartedProgram on_the_copy("vantrel", {});
    const std::string started = ", process " + std::to_string(on_the_copy.pid()) + ",";
    ASSERT_TRUE(vantrel::testing::wait_until([&] {
      return !on_the_copy.running() || read_text(log_file()).find(started) != std::string::npos;
    }));
    EXPECT_NE(read_text(log_file()).find(started), std::string::npos)
        << "the start on the copy brought the first window to the front: " << on_the_copy.output();
    if (on_the_copy.running()) {
      ASSERT_TRUE(vantrel::testing::wait_until([&] {
        return vantrel::testing::signal_is(on_the_copy.pid(), SIGTERM, vantrel::testing::SignalAction::caught);
      }));
      ASSERT_EQ(::kill(on_the_copy.pid(), SIGTERM), 0);
      EXPECT_TRUE(on_the_copy.end().has_value()) << on_the_copy.output();
    }
  }
  EXPECT_TRUE(window->running()) << window->output();
}

}  // namespace
}  // namespace vantrel::platform
