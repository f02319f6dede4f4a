// The real desktop program on a data folder whose small files cannot be read: a FIFO in place of one
// holds up nothing, the window shows, and a state.json it could not read stays as it was through a
// signed-in start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::expect_the_second_start_raises;
using testing::main_window_shown;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
using vantrel::testing::read_text;
using vantrel::testing::wait_until;

constexpr const char* kState =
    "{\n  \"email\": \"ann@x.test\",\n  \"chatdbCursor\": 7,\n  \"setupDone\": true,\n  \"lastIdentity\": \"app:1:2\",\n"
    "  \"railID\": \"rail-9\",\n  \"receiptWatermarks\": [\n    {\n      \"guid\": \"g1\",\n      \"posted\": \"p1\"\n"
    "    }\n  ],\n  \"uiZoom\": 1.5\n}";

constexpr const char* kEncrypted =
    "{\n  \"appleID\": \"\",\n  \"pollSeconds\": 120,\n  \"sendGapSeconds\": 30,\n"
    "  \"launchAtLogin\": false,\n  \"encryptLocalData\": true\n}";

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void fifo(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

using DesktopUnreadableFiles = OneDesktopPerDataFolder;

// Each start has a FIFO in place of one or two of the files it reads at start (settings.json and
// state.json on the window's thread before the window runs, the session files and the credential
// entry in the restore after it), shows its window, answers a second start and goes on past every
// FIFO: the restore ends with its account load or its sentence, and no session file is deleted. The
// first is also signed in, as a user's program run as root would not be, with a state.json it has no
// right to read: the account load finds an identity the defaults do not hold, and the file stays byte
// for byte as it was. The last keeps its CRM sign-in in the owner-only credential store (local
// encryption on): the session it could not read is not ended, and state.json stays as it was.
TEST_F(DesktopUnreadableFiles, AFifoHoldsUpNoStartAndAStateItCouldNotReadStaysAsItWas) {
  fake_.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake_.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
  vantrel::testing::XServer x;
  ASSERT_TRUE(x.open());
  struct Case {
    const char* name;
    std::vector<const char*> fifos;
    std::vector<const char*> files;  // hold what a signed-in session leaves
    bool state_unreadable;
    const char* restore_says;  // nothing: the restore ends with the account load
    bool encrypted = false;    // settings.json has local encryption on, and state.json is readable
  };
  const Case cases[] = {
      {"settings.json", {"settings.json"}, {"device-token", "app-refresh-token"}, true, nullptr},
      {"state.json and app-refresh-token",
       {"state.json", "app-refresh-token"},
       {"device-token"},
       false,
       "the session is not restored in this run: app-refresh-token could not be read: Not a regular file"},
      {"device-token",
       {"device-token"},
       {},
       false,
       "the session is not restored in this run: device-token could not be read: Not a regular file"},
      {"the credential entry",
       {"credentials/com.tarnwick.vantrel/crm-refresh-token"},
       {"device-token"},
       false,
       "the session is not restored in this run: the credential entry crm-refresh-token could not be read: "
       "Not a regular file",
       true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_until([&] { return !main_window_shown(x); })) << "the window before stays";
    use_data_home(home_.path() / ("data-" + std::to_string(++made)));
    for (const char* file : c.files)
      write(data_folder_ / file, std::string(file) == "device-token" ? "local-session" : "r0");
    const fs::path state = data_folder_ / "state.json";
    if (c.state_unreadable || c.encrypted) write(state, kState);
    if (c.state_unreadable) fs::permissions(state, fs::perms::none);
    if (c.encrypted) write(data_folder_ / "settings.json", kEncrypted);
    for (const char* file : c.fifos) fifo(data_folder_ / file);
    struct stat before {};
    if (c.state_unreadable) {
      ASSERT_EQ(::stat(state.c_str(), &before), 0);
    }
    const size_t loads = fake_.count("GET", "/v1/me");

    auto window = open_window(Permissions::as_a_user);
    // The window is up, and its thread answers: a second start is told that it runs.
    EXPECT_TRUE(wait_until([&] { return main_window_shown(x); })) << window->output();
    expect_the_second_start_raises(*window, Permissions::as_a_user);
    for (const char* file : c.fifos) {
      EXPECT_TRUE(fs::is_fifo(data_folder_ / file)) << file;
    }
    if (c.restore_says != nullptr) {
      EXPECT_NE(vantrel::testing::wait_for_text(log_file(), c.restore_says), std::string::npos)
          << read_text(log_file());
    } else {
      EXPECT_TRUE(wait_until([&] { return fake_.count("GET", "/v1/me") > loads; })) << read_text(log_file());
    }
    for (const char* file : c.files) {
      EXPECT_TRUE(fs::exists(data_folder_ / file)) << file;
    }
    if (c.encrypted) {
      EXPECT_EQ(read_text(state), kState);
    }
    if (c.state_unreadable) {
      // The identity is remembered after the load, in the session's record: state.json is not written.
      EXPECT_TRUE(wait_until([&] {
        return read_text(data_folder_ / "session-secrets.json").find(R"("identity":"app:)") !=
               std::string::npos;
      })) << read_text(log_file());
      struct stat now {};
      EXPECT_EQ(::stat(state.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, before.st_ino);
      EXPECT_EQ(read_text(state), kState);
      EXPECT_EQ(fs::status(state).permissions(), fs::perms::none);
    }
    EXPECT_TRUE(window->running()) << window->output();
  }
}

}  // namespace
}  // namespace vantrel::platform
