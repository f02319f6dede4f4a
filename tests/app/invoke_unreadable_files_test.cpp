// A file of the data folder that is there but cannot be read (no read right, no descriptor left) is
// the user's all the same: the run does without it, and the file stays as it was for the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/limited_invoke.hpp"
#include "support/text_files.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::testing::ProcessLimits;
using vantrel::testing::read_text;
using vantrel::testing::run_invoke_limited;

constexpr const char* kSettings =
    "{\n  \"appleID\": \"\",\n  \"pollSeconds\": 120,\n  \"sendGapSeconds\": 30,\n  \"launchAtLogin\": false,\n"
    "  \"encryptLocalData\": false\n}";
constexpr const char* kState =
    "{\n  \"email\": \"ann@x.test\",\n  \"chatdbCursor\": 7,\n  \"setupDone\": true,\n  \"lastIdentity\": \"app:1:2\",\n"
    "  \"railID\": \"\",\n  \"receiptWatermarks\": [],\n  \"uiZoom\": 1.5\n}";

fs::path data_folder(const fs::path& home) {
  return home / "data/com.tarnwick.vantrel";
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// How a file is made unreadable for one run: no read right, or no descriptor to open it with.
struct Unreadable {
  const char* what;
  ProcessLimits limits;
  bool no_read_right;
};

const Unreadable kWays[] = {
    {"no read right", {}, true},
    {"4 descriptors", {.open_files = 4}, false},
    {"5 descriptors", {.open_files = 5}, false},
    {"6 descriptors", {.open_files = 6}, false},
};

// A run that could not read settings.json keeps it where it is; the next run reads it again.
TEST(UnreadableFiles, SettingsAreKeptAndReadAgain) {
  bool staged = false;
  for (const Unreadable& way : kWays) {
    vantrel::platform::testing::ScratchFolder home;
    const fs::path settings = data_folder(home.path()) / "settings.json";
    write(settings, kSettings);
    if (way.no_read_right) fs::permissions(settings, fs::perms::none);
    const auto run = run_invoke_limited(way.limits, home.path(), {"get_state"});
    if (!run) GTEST_SKIP() << "the runner cannot be run under a process limit or as another account here";
    if (run->err.find("settings.json could not be read, using defaults: ") != std::string::npos) staged = true;
    ASSERT_TRUE(fs::exists(settings)) << way.what << ": " << run->err;
    EXPECT_FALSE(fs::exists(data_folder(home.path()) / "settings.json.unreadable")) << way.what;

    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(settings), kSettings) << way.what;
    const auto next = run_invoke_limited({}, home.path(), {"get_state"});
    ASSERT_TRUE(next);
    ASSERT_EQ(next->exit_code, 0) << way.what << ": " << next->err;
    auto answer = vantrel::json::parse(next->out);
    ASSERT_TRUE(answer) << next->out;
    EXPECT_EQ((*answer)["settings"]["pollSeconds"], 120) << way.what;
  }
  EXPECT_TRUE(staged) << "no run found settings.json unreadable";
}

// A run that could not read state.json does not write its defaults over it: a change of a remembered
// value applies for the run and says it was not saved; the next run reads the file as it was.
TEST(UnreadableFiles, StateIsNotOverwrittenWithDefaults) {
  vantrel::platform::testing::ScratchFolder home;
  const fs::path state = data_folder(home.path()) / "state.json";
  write(state, kState);
  fs::permissions(state, fs::perms::none);
  const auto run = run_invoke_limited({}, home.path(), {"step_ui_zoom", R"({"step":"in"})"});
  if (!run) GTEST_SKIP() << "the runner cannot be run as another account here";
  EXPECT_EQ(run->exit_code, 1) << run->err;
  EXPECT_TRUE(run->out.starts_with("\"The zoom applies now but could not be saved to state.json: ")) << run->out;
  EXPECT_NE(run->err.find("state.json could not be read, using defaults for this run: "), std::string::npos)
      << run->err;

  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_text(state), kState);
  const auto zoom = run_invoke_limited({}, home.path(), {"ui_zoom"});
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->out, "1.5\n") << zoom->err;
  const auto next = run_invoke_limited({}, home.path(), {"get_state"});
  ASSERT_TRUE(next);
  EXPECT_NE(next->out.find(R"("email":"ann@x.test")"), std::string::npos) << next->out;
}

// A session whose refresh token could not be read at start is not ended: its files stay, and the next
// run restores it.
TEST(UnreadableFiles, ASessionIsNotEndedForATokenFileItCouldNotRead) {
  vantrel::testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  const std::vector<std::string> environment = {"TARNWICK_APP_API_URL=" + fake.base_url()};
  vantrel::platform::testing::ScratchFolder home;
  const fs::path data = data_folder(home.path());
  write(data / "device-token", "local-session");
  write(data / "app-refresh-token", "r0");
  write(data / "state.json", kState);
  fs::permissions(data / "app-refresh-token", fs::perms::none);
  const auto run = run_invoke_limited({}, home.path(), {"get_state"}, environment);
  if (!run) GTEST_SKIP() << "the runner cannot be run as another account here";
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_TRUE(fs::exists(data / "device-token"));
  ASSERT_TRUE(fs::exists(data / "app-refresh-token"));
  EXPECT_EQ(read_text(data / "state.json"), kState);

  fs::permissions(data / "app-refresh-token", fs::perms::owner_read | fs::perms::owner_write);
  const auto next = run_invoke_limited({}, home.path(), {"get_state"}, environment);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->out.starts_with(R"({"signedIn":true,"sessionKind":"app")")) << next->out << next->err;
}

}  // namespace
