// A file of the data folder that is there but cannot be read (no read right, no descriptor left, not
// a file at all) is the user's all the same: the run does without it, writes nothing over it, acts on
// no default it fell back to, and the file stays as it was for the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/limited_invoke.hpp"
#include "support/owner.hpp"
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

constexpr const char* kSignedIn = "{\"signedIn\":true,\"sessionKind\":\"app\"";

// What stands in place of a file for a run: a FIFO nobody writes to, or a link to /dev/zero, which
// never ends. Either would hold the run for ever, or fill its memory, were it read like a file.
enum class Stand { fifo, endless_device };

void put_in_place(const fs::path& file, Stand stand) {
  fs::create_directories(file.parent_path());
  fs::remove(file);
  if (stand == Stand::fifo) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  } else {
    fs::create_symlink("/dev/zero", file);
  }
}

bool still_in_place(const fs::path& file, Stand stand) {
  return stand == Stand::fifo ? fs::is_fifo(fs::symlink_status(file))
                              : fs::is_symlink(fs::symlink_status(file)) && fs::read_symlink(file) == "/dev/zero";
}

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

// A FIFO or a link to /dev/zero in place of each small file the runner reads at start: the runner
// answers within its bound, with the defaults (or signed out) for what it could not read, and the
// thing in place stays as it was.
TEST(UnreadableFiles, AFifoOrAnEndlessDeviceInPlaceOfAFileIsNotWaitedOnOrReadWhole) {
  struct Case {
    const char* file;
    bool signed_in;  // device-token holds a session, so that app-refresh-token is read too
    const char* answer_starts;
  };
  const Case cases[] = {
      {"settings.json", false, R"({"signedIn":false,)"},
      {"state.json", false, R"({"signedIn":false,)"},
      {"device-token", false, R"({"signedIn":false,)"},
      {"app-refresh-token", true, R"({"signedIn":false,)"},
  };
  for (const Stand stand : {Stand::fifo, Stand::endless_device}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + (stand == Stand::fifo ? " as a FIFO" : " as a link to /dev/zero"));
      vantrel::platform::testing::ScratchFolder home;
      const fs::path data = data_folder(home.path());
      if (c.signed_in) write(data / "device-token", "local-session");
      put_in_place(data / c.file, stand);
      const auto run = run_invoke_limited({.seconds = 60}, home.path(), {"get_state"});
      if (!run) GTEST_SKIP() << "the runner cannot be run as another account here";
      EXPECT_TRUE(ended_as_promised(*run));
      EXPECT_EQ(run->exit_code, 0) << run->err;
      EXPECT_TRUE(run->out.starts_with(c.answer_starts)) << run->out << run->err;
      EXPECT_NE(run->err.find(c.file), std::string::npos) << "the log does not name it: " << run->err;
      EXPECT_TRUE(still_in_place(data / c.file, stand));
    }
  }
}

// A signed-in start whose state.json could not be read leaves it byte for byte as it was, though the
// account load finds an identity the defaults do not hold.
TEST(UnreadableFiles, ASignedInStartLeavesAStateItCouldNotReadAsItWas) {
  vantrel::testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
  const std::vector<std::string> environment = {"TARNWICK_APP_API_URL=" + fake.base_url()};
  struct Way {
    const char* what;
    bool another_users;  // a link to a file of another account, in a folder of its own
  };
  for (const Way way : {Way{"mode 000", false}, Way{"another user's file", true}}) {
    SCOPED_TRACE(way.what);
    if (way.another_users && ::geteuid() != 0) continue;
    vantrel::platform::testing::ScratchFolder home;
    vantrel::platform::testing::ScratchFolder elsewhere;
    const fs::path data = data_folder(home.path());
    write(data / "device-token", "local-session");
    write(data / "app-refresh-token", "r0");
    const fs::path state = way.another_users ? elsewhere / "state.json" : data / "state.json";
    write(state, kState);
    if (way.another_users) {
      fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
      fs::create_symlink(state, data / "state.json");
    } else {
      fs::permissions(state, fs::perms::none);
    }
    const size_t loads = fake.count("GET", "/v1/me");
    const auto run = run_invoke_limited({.seconds = 60}, home.path(), {"get_state"}, environment);
    if (!run) GTEST_SKIP() << "the runner cannot be run as another account here";
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_TRUE(run->out.starts_with(kSignedIn)) << run->out << run->err;
    EXPECT_EQ(fake.count("GET", "/v1/me"), loads + 1) << run->err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data / "state.json")) == way.another_users);
    fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(state), kState) << run->err;
  }
}

// A settings change in a run that could not read settings.json applies for the run, says it was not
// saved, and leaves the file as it was.
TEST(UnreadableFiles, ASettingsChangeLeavesASettingsFileItCouldNotReadAsItWas) {
  constexpr const char* kUsers =
      "{\n  \"appleID\": \"ann@x.test\",\n  \"pollSeconds\": 60,\n  \"sendGapSeconds\": 45,\n"
      "  \"launchAtLogin\": false,\n  \"encryptLocalData\": false\n}";
  const std::string change =
      R"({"settings":{"appleID":"","pollSeconds":90,"sendGapSeconds":30,"launchAtLogin":false,"encryptLocalData":false}})";
  enum class Kind { no_read_right, fifo, endless_device };
  for (const Kind kind : {Kind::no_read_right, Kind::fifo, Kind::endless_device}) {
    SCOPED_TRACE(static_cast<int>(kind));
    vantrel::platform::testing::ScratchFolder home;
    const fs::path settings = data_folder(home.path()) / "settings.json";
    if (kind == Kind::no_read_right) {
      write(settings, kUsers);
      fs::permissions(settings, fs::perms::none);
    } else {
      put_in_place(settings, kind == Kind::fifo ? Stand::fifo : Stand::endless_device);
    }
    const auto run = run_invoke_limited({.seconds = 60}, home.path(), {"update_settings", change});
    if (!run) GTEST_SKIP() << "the runner cannot be run as another account here";
    EXPECT_EQ(run->exit_code, 1) << run->out << run->err;
    EXPECT_TRUE(run->out.starts_with("\"Your settings apply now but could not be saved to settings.json: "))
        << run->out << run->err;
    if (kind == Kind::no_read_right) {
      fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(read_text(settings), kUsers);
    } else {
      EXPECT_TRUE(still_in_place(settings, kind == Kind::fifo ? Stand::fifo : Stand::endless_device));
    }
  }
}

// Local encryption on keeps the CRM refresh token in the credential store (here the owner-only file
// store, where an earlier build put it). A run that could not read settings.json does not take its
// default, encryption off, for the truth: the token stays in the store, no refresh-token file is
// written, and the next run finds the token where it was.
TEST(UnreadableFiles, LocalEncryptionIsNotUndoneByARunThatCouldNotReadTheSettings) {
  vantrel::platform::testing::ScratchFolder home;
  const fs::path data = data_folder(home.path());
  const fs::path entry = data / "credentials" / "com.tarnwick.vantrel" / "crm-refresh-token";
  write(entry, "crm-r0");
  write(data / "settings.json",
        R"({"appleID":"","pollSeconds":60,"sendGapSeconds":30,"launchAtLogin":false,"encryptLocalData":true})");
  const std::string settings = read_text(data / "settings.json");

  fs::permissions(data / "settings.json", fs::perms::none);
  const auto unread = run_invoke_limited({.seconds = 60}, home.path(), {"get_state"});
  if (!unread) GTEST_SKIP() << "the runner cannot be run as another account here";
  EXPECT_EQ(unread->exit_code, 0) << unread->err;
  EXPECT_FALSE(fs::exists(data / "refresh-token")) << unread->err;
  EXPECT_EQ(read_text(entry), "crm-r0") << unread->err;

  fs::permissions(data / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
  const auto next = run_invoke_limited({.seconds = 60}, home.path(), {"get_state"});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->exit_code, 0) << next->err;
  EXPECT_NE(next->out.find(R"("encryptLocalData":true)"), std::string::npos) << next->out;
  EXPECT_FALSE(fs::exists(data / "refresh-token")) << next->err;
  EXPECT_EQ(read_text(entry), "crm-r0") << next->err;
  EXPECT_EQ(read_text(data / "settings.json"), settings);
}

// A CRM session kept with local encryption on: its refresh token is an entry of the owner-only file
// store. A run for which that entry is there but cannot be read starts signed out and says why in its
// log, but ends nothing: the session's files, the entry and state.json stay as they were, and the
// next run that can read the entry is signed in.
TEST(UnreadableFiles, ASessionIsNotEndedForACredentialEntryItCouldNotRead) {
  vantrel::testing::FakePlatform fake;
  fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"jwt","refresh_token":""}})");
  fake.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7,"email":"ann@x.test"}}})");
  const std::vector<std::string> environment = {"TARNWICK_CRM_URL=" + fake.base_url()};
  constexpr const char* kEncrypted =
      "{\n  \"appleID\": \"\",\n  \"pollSeconds\": 120,\n  \"sendGapSeconds\": 30,\n"
      "  \"launchAtLogin\": false,\n  \"encryptLocalData\": true\n}";
  constexpr const char* kCrmState =
      "{\n  \"email\": \"ann@x.test\",\n  \"chatdbCursor\": 7,\n  \"setupDone\": true,\n"
      "  \"lastIdentity\": \"42:7\",\n  \"railID\": \"\",\n  \"receiptWatermarks\": [\n    {\n"
      "      \"guid\": \"g1\",\n      \"posted\": \"p1\"\n    }\n  ],\n  \"uiZoom\": 1.5\n}";
  // What stands in place of the entry for one run, and how it is put back.
  enum class Shape { no_read_right, fifo, link_loop, endless_device, too_large, folder };
  struct Case {
    const char* what;
    Shape shape;
  };
  const Case cases[] = {
      {"mode 000", Shape::no_read_right}, {"a FIFO", Shape::fifo},
      {"a link loop", Shape::link_loop},  {"a link to /dev/zero", Shape::endless_device},
      {"over 1 MiB", Shape::too_large},   {"a folder", Shape::folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vantrel::platform::testing::ScratchFolder home;
    const fs::path data = data_folder(home.path());
    const fs::path entry = data / "credentials" / "com.tarnwick.vantrel" / "crm-refresh-token";
    write(data / "settings.json", kEncrypted);
    write(data / "state.json", kCrmState);
    write(data / "device-token", "local-session");
    switch (c.shape) {
      case Shape::no_read_right:
        write(entry, "crm-r0");
        fs::permissions(entry, fs::perms::none);
        break;
      case Shape::fifo:
        put_in_place(entry, Stand::fifo);
        break;
      case Shape::endless_device:
        put_in_place(entry, Stand::endless_device);
        break;
      case Shape::link_loop:
        fs::create_directories(entry.parent_path());
        fs::create_symlink(entry.filename(), entry);
        break;
      case Shape::too_large:
        write(entry, std::string((size_t{1} << 20) + 1, 'r'));
        break;
      case Shape::folder:
        fs::create_directories(entry);
        break;
    }
    const size_t refreshes = fake.count("POST", "/auth/refresh");
    const auto run = run_invoke_limited({.seconds = 60}, home.path(), {"get_state"}, environment);
    if (!run) GTEST_SKIP() << "the runner cannot be run as another account here";
    EXPECT_TRUE(ended_as_promised(*run));
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_TRUE(run->out.starts_with(R"({"signedIn":false,)")) << run->out << run->err;
    EXPECT_NE(
        run->err.find("the session is not restored in this run: the credential entry crm-refresh-token could "
                      "not be read: "),
        std::string::npos)
        << run->err;
    EXPECT_EQ(fake.count("POST", "/auth/refresh"), refreshes);
    EXPECT_EQ(read_text(data / "device-token"), "local-session");
    EXPECT_EQ(read_text(data / "state.json"), kCrmState);
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry)));
    EXPECT_FALSE(fs::exists(data / "refresh-token"));

    fs::remove_all(entry);
    write(entry, "crm-r0");
    fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write);
    const auto next = run_invoke_limited({.seconds = 60}, home.path(), {"get_state"}, environment);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->exit_code, 0) << next->err;
    EXPECT_TRUE(next->out.starts_with(R"({"signedIn":true,"sessionKind":"crm")")) << next->out << next->err;
    EXPECT_EQ(read_text(entry), "crm-r0");
  }
}

}  // namespace
