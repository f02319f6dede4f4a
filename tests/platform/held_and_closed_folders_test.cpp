// What a start or the runner says where something of another user's, or a lock of the user's own,
// stands in its way: the sentence names the folder or the holder, and what to do.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "support/owner.hpp"
#include "support/record_lock.hpp"
#include "support/scoped_env.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::OneDesktopPerDataFolder;
using testing::StartedProgram;
using vantrel::testing::kNobody;

// A process of the user's own holds a lock of its open file description on desktop.lock, as a window
// of an earlier build holds it: a start says which process holds the folder, and what to do.
TEST_F(OneDesktopPerDataFolder, AStartNamesTheUsersOwnProcessThatHoldsTheLockFile) {
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  fs::permissions(data_folder_, fs::perms::owner_all);
  std::ofstream(data_folder_ / "desktop.lock").close();
  fs::permissions(data_folder_ / "desktop.lock", fs::perms::owner_read | fs::perms::owner_write);
  const vantrel::testing::RecordLockHolder holder(data_folder_ / "desktop.lock",
                                                  vantrel::testing::RecordLockHolder::Kind::description);
  ASSERT_TRUE(holder.held());
  StartedProgram start("vantrel", {});
  const auto code = start.end();
  ASSERT_TRUE(code.has_value()) << start.output();
  EXPECT_EQ(*code, 1) << start.output();
  const std::string pid = std::to_string(holder.pid());
  EXPECT_NE(start.output().find("process " + pid + " ("), std::string::npos) << start.output();
  EXPECT_NE(start.output().find("(kill " + pid + ")"), std::string::npos) << start.output();
}

// The user (played by root as another account) runs the runner where a folder of root's stands in its
// way: a log folder an earlier run under sudo left root's, and a data folder under root's own home
// (HOME left there). Each sentence names the folder, whose it is, and what to do.
TEST_F(OneDesktopPerDataFolder, TheUserIsToldWhichFolderOfRootsStandsInTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root only";
  fs::permissions(home_.path(), fs::perms(0755));
  const fs::path users = home_.path() / "user";
  for (const char* folder : {"data", "state", "cache", "config", "runtime"}) fs::create_directories(users / folder);
  fs::permissions(users / "runtime", fs::perms::owner_all);
  ASSERT_TRUE(vantrel::testing::give_to(users, kNobody));
  const fs::path roots_state = home_.path() / "roots-state";
  const fs::path roots_home = home_.path() / "roots-home";
  fs::create_directories(roots_state / testing::kIdentifier);
  fs::create_directories(roots_home);
  fs::permissions(roots_home, fs::perms::owner_all);
  const passwd* user = ::getpwuid(kNobody);
  const std::string name = user != nullptr ? user->pw_name : "uid 65534";

  const vantrel::testing::ScopedEnv cache("XDG_CACHE_HOME", (users / "cache").string());
  const vantrel::testing::ScopedEnv config("XDG_CONFIG_HOME", (users / "config").string());
  const vantrel::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (users / "runtime").string());
  const vantrel::testing::ScopedEnv home("HOME", users.string());
  struct Case {
    const char* name;
    fs::path data_home, state_home;
    std::vector<std::string> says;
  };
  const fs::path closed_data = roots_home / ".local" / "share";
  const Case cases[] = {
      {"a log folder of root's",
       users / "data",
       roots_state,
       {"could not open the log in " + (roots_state / testing::kIdentifier / "logs").string(),
        "; " + (roots_state / testing::kIdentifier).string() + " belongs to root (uid 0)",
        "(sudo chown -R " + name + " " + (roots_state / testing::kIdentifier).string() + ")"}},
      {"a data folder in root's home",
       closed_data,
       users / "state",
       {"vantrel-invoke: Vantrel cannot reach its data folder " + (closed_data / testing::kIdentifier).string() +
        " as " + name + " (uid " + std::to_string(kNobody) + "): " + roots_home.string() +
        " belongs to root (uid 0) and is closed to this user; start Vantrel with HOME set to " + name +
        "'s own home (or XDG_DATA_HOME to a folder of theirs).\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_home(c.data_home);
    const vantrel::testing::ScopedEnv state("XDG_STATE_HOME", c.state_home.string());
    StartedProgram runner("/usr/bin/setpriv",
                          {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                           "--clear-groups", VANTREL_BINARY_DIR "/vantrel-invoke", "plugin:app|version"});
    ASSERT_TRUE(runner.end().has_value()) << runner.output();
    for (const auto& said : c.says) EXPECT_NE(runner.output().find(said), std::string::npos) << runner.output();
  }
}

}  // namespace
}  // namespace vantrel::platform
