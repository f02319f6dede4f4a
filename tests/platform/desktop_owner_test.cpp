// Only the user who owns a data folder acts on it: root with the user's environment (`sudo -E`, or
// `su` without `-`), beside the user's running window, is refused with one sentence and leaves nothing
// of its own anywhere under the user's home.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "support/child_processes.hpp"
#include "support/owner.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::OneDesktopPerDataFolder;
using testing::StartedProgram;
using vantrel::testing::kNobody;
using vantrel::testing::read_text;

// What under `folder` (itself included) is not the user `owner`'s.
std::vector<std::string> not_owned_by(const fs::path& folder, uid_t owner) {
  std::vector<std::string> others;
  const auto look = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && info.st_uid != owner)
      others.push_back(path.string() + " (uid " + std::to_string(info.st_uid) + ")");
  };
  look(folder);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    look(it->path());
  return others;
}

// The user's window runs on their data folder, its runtime, cache, state and settings folders all in
// the user's home. Root, with the same environment, runs the runner and starts the window, and starts
// it again once desktop.lock is gone (a clean-up of lock files). Each is refused with the sentence that
// names the owner and what to do; the user's window goes on alone, and the home holds nothing of root's.
TEST_F(OneDesktopPerDataFolder, RootWithTheUsersEnvironmentIsRefusedAndLeavesNothingInTheirHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  const vantrel::testing::ScopedEnv home("HOME", home_.path().string());
  const vantrel::testing::ScopedEnv cache("XDG_CACHE_HOME", (home_.path() / "cache").string());
  use_data_home(home_.path() / "data");
  ASSERT_TRUE(vantrel::testing::give_to(home_.path(), kNobody));
  const passwd* user = ::getpwuid(kNobody);
  const std::string name = user != nullptr ? user->pw_name : "that user";

  auto window = std::make_unique<StartedProgram>(
      "/usr/bin/setpriv",
      std::vector<std::string>{"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                               "--clear-groups", VANTREL_BINARY_DIR "/vantrel"});
  if (wait_for_start(window->pid()) == std::string::npos)
    GTEST_SKIP() << "no window of another user can be started here: " << window->output();

  const std::string refused =
      "Vantrel does nothing in " + data_folder_.string() + " as root (uid 0): the folder belongs to " + name +
      " (uid " + std::to_string(kNobody) + "); run Vantrel as " + name + ", not with sudo or su.\n";
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    bool lock_removed;
    std::string says;
  };
  const Case cases[] = {
      {"the runner", "vantrel-invoke", {"plugin:app|version"}, false, "vantrel-invoke: " + refused},
      {"a start", "vantrel", {}, false, refused},
      {"a start once desktop.lock is gone", "vantrel", {}, true, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lock_removed) {
      ASSERT_TRUE(fs::remove(data_folder_ / "desktop.lock"));
    }
    StartedProgram root(c.program, c.arguments);
    const auto code = root.end();
    ASSERT_TRUE(code.has_value()) << "a second window runs on the user's data folder: " << root.output();
    EXPECT_EQ(*code, 1) << root.output();
    EXPECT_EQ(root.output(), c.says);
    EXPECT_EQ(not_owned_by(home_.path(), kNobody), std::vector<std::string>{});
    EXPECT_TRUE(window->running()) << window->output();
  }

  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return vantrel::testing::signal_is(window->pid(), SIGTERM, vantrel::testing::SignalAction::caught);
  }));
  ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
  EXPECT_TRUE(window->end().has_value()) << window->output();
  EXPECT_EQ(not_owned_by(home_.path(), kNobody), std::vector<std::string>{}) << read_text(log_file());
}

// Root through `su` keeps its own home and folders but the user's runtime folder (XDG_RUNTIME_DIR),
// where the window libraries make their files: the runner and a start are each refused with the
// sentence that names the runtime folder's owner, before anything is made there.
TEST_F(OneDesktopPerDataFolder, RootWithTheUsersRuntimeFolderIsRefusedAndLeavesNothingThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  const fs::path runtime = home_.path() / "runtime";
  ASSERT_TRUE(vantrel::testing::give_to(runtime, kNobody));
  const fs::path roots = home_.path() / "root";
  const vantrel::testing::ScopedEnv home("HOME", roots.string());
  const vantrel::testing::ScopedEnv cache("XDG_CACHE_HOME", (roots / "cache").string());
  const vantrel::testing::ScopedEnv state("XDG_STATE_HOME", (roots / "state").string());
  const vantrel::testing::ScopedEnv config("XDG_CONFIG_HOME", (roots / "config").string());
  use_data_home(roots / "data");
  const passwd* user = ::getpwuid(kNobody);
  const std::string name = user != nullptr ? user->pw_name : "that user";
  const std::string refused = "Vantrel does nothing in " + runtime.string() +
                              " as root (uid 0): the folder belongs to " + name + " (uid " +
                              std::to_string(kNobody) + "); run Vantrel as " + name + ", not with sudo or su.\n";
  const fs::path roots_log = roots / "state" / testing::kIdentifier / "logs" / "vantrel.log";
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string says;
  };
  const Case cases[] = {
      {"vantrel-invoke", {"plugin:app|version"}, "vantrel-invoke: " + refused},
      {"vantrel", {}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    StartedProgram root(c.program, c.arguments);
    const std::string started = ", process " + std::to_string(root.pid()) + ",";
    ASSERT_TRUE(vantrel::testing::wait_until(
        [&] { return !root.running() || read_text(roots_log).find(started) != std::string::npos; }));
    if (root.running()) {
      ADD_FAILURE() << "root's window runs with the user's runtime folder";
      ::kill(root.pid(), SIGTERM);
    }
    const auto code = root.end();
    ASSERT_TRUE(code.has_value()) << root.output();
    EXPECT_EQ(*code, 1) << root.output();
    EXPECT_EQ(root.output(), c.says);
    EXPECT_EQ(not_owned_by(runtime, kNobody), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vantrel::platform
