// Every test process must run with its home and XDG folders in the build tree: a test that starts the
// program's log, data folder or launch-at-login entry from the process environment would otherwise
// write into the real home of whoever runs the suite. ctest gives each test this environment.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "context/config.hpp"
#include "platform/folders.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

TEST(TestEnvironment, PointsEveryFolderTheProgramWritesIntoTheBuildTree) {
  const std::string home = VANTREL_BINARY_DIR "/test-home";
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = ::getenv(name);
    ASSERT_NE(value, nullptr) << name << " is not set: run the tests through ctest";
    EXPECT_TRUE(std::string(value).starts_with(home)) << name << "=" << value;
  }
  const Environment environment = process_environment();
  const std::string_view id = context::built_in_config().identity.identifier;
  for (const auto& folder : {data_folder(environment, id), log_folder(environment, id), autostart_folder(environment)}) {
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(folder->string().starts_with(home)) << folder->string();
  }
}

}  // namespace
}  // namespace vantrel::platform
