/*
 * Checks what loading and saving do to settings.json and state.json by writing raw text into a
 * data folder, calling the loaders and savers, then comparing the result, the files left behind
 * and the log. The two files are held to different rules. Settings are parsed as a whole: one bad
 * field refuses the file, which is moved aside and reported in the log while defaults are
 * returned. State is read key by key, so a bad value costs only its own key, and a file that is no
 * object is left in place without a log line. Saving state also depends on what the folder already
 * holds, because the account fields come from the file and not from the caller.
 */
#include "shell/settings_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json/reader.hpp"
#include "shell_fixture.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ShellTest;
using testing::write_text;

using SettingsFile = ShellTest;

TEST_F(SettingsFile, RefusedFilesAreSetAsideWithTheParsersText) {
  struct Case {
    const char* text;
    // Null where only the log line's prefix is checked, not the parser's wording.
    const char* reason;
  };
  // The column is that of the value's last character: in the second case the value fills columns
  // 16 and 17, so 17 is reported. 4294967296 is 2^32, one more than a u32 holds. The array is
  // refused for its sixth element, as the record has five fields.
  const Case cases[] = {
      {R"({"pollSeconds":20,"pollSeconds":30})", "duplicate field `pollSeconds` at line 1 column 32"},
      {R"({"pollSeconds":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"pollSeconds":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 18"},
      {R"({"pollSeconds":null})", "invalid type: null, expected u32 at line 1 column 19"},
      {R"({"pollSeconds":"60"})", "invalid type: string \"60\", expected u32 at line 1 column 19"},
      // The log masks the ten digits as it masks every number of that length.
      {R"({"pollSeconds":4294967296})", "invalid value: integer `[phone]`, expected u32 at line 1 column 25"},
      {R"(["a",1,2,true,false,6])", nullptr},
      {R"({} x)", nullptr},
      {R"(5)", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
  };
  for (const Case& c : cases) {
    fs::create_directories(data_);
    write_text(data_ / "settings.json", c.text);
    // An older set-aside file is already there in each round, so the move has to replace it and
    // not fail or pick another name.
    write_text(data_ / "settings.json.unreadable", "an older one");
    // The log grows over the rounds, so each one counts from here to show that a refusal adds
    // exactly one line.
    const size_t before = log_lines().size();
    EXPECT_EQ(load_settings(data_), records::Settings{}) << c.text;
    EXPECT_FALSE(fs::exists(data_ / "settings.json")) << c.text;
    EXPECT_EQ(read_text(data_ / "settings.json.unreadable"), c.text);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), before + 1) << c.text;
    const std::string prefix = "WARN shell settings.json did not parse, using defaults: ";
    EXPECT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
    if (c.reason) {
      EXPECT_EQ(lines.back().substr(prefix.size()), c.reason);
    }
  }
}

TEST_F(SettingsFile, AcceptedForms) {
  struct Case {
    const char* text;
    records::Settings settings;
  };
  // Fields left out take their defaults, as the last case shows with 60 and 30. An array fills the
  // fields in record order and may stop early, and an unknown key is skipped with all it nests.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"pollSeconds":90,"other":[1,{"x":null}]})", {"", 90, 30, false, false}},
      {R"(["me",61,31,true,true])", {"me", 61, 31, true, true}},
      {R"(["me",61])", {"me", 61, 30, false, false}},
      {" {\"appleID\":\"x\"} \n", {"x", 60, 30, false, false}},
  };
  for (const Case& c : cases) {
    fs::create_directories(data_);
    write_text(data_ / "settings.json", c.text);
    EXPECT_EQ(load_settings(data_), c.settings) << c.text;
    EXPECT_TRUE(fs::exists(data_ / "settings.json")) << c.text;
  }
  // Checked once after the loop: the log and the folder carry over from round to round, so this
  // covers every case.
  EXPECT_TRUE(log_lines().empty());
  EXPECT_FALSE(fs::exists(data_ / "settings.json.unreadable"));
}

TEST_F(SettingsFile, MissingFileGivesDefaultsSilentlyAndWritesNothing) {
  EXPECT_EQ(load_settings(data_), records::Settings{});
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_TRUE(log_lines().empty());
}

// What could not be read may be whole: it stays for the next start to read again.
TEST_F(SettingsFile, UnreadableFileIsKept) {
  // A directory under the file's name opens but cannot be read, and unlike permission bits this
  // fails for root too.
  fs::create_directories(data_ / "settings.json");
  const auto read = load_settings(data_);
  // A failed read comes back as an error, whereas refused text comes back as default settings, so
  // a caller can tell the two apart.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Is a directory");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARN shell settings.json could not be read, using defaults: Is a directory");
  EXPECT_TRUE(fs::is_directory(data_ / "settings.json"));
  EXPECT_FALSE(fs::exists(data_ / "settings.json.unreadable"));
}

TEST_F(SettingsFile, WrittenIndentedInRecordOrder) {
  // The folder "new" does not exist yet; the save has to create it.
  ASSERT_TRUE(save_settings(data_ / "new", records::Settings{"me", 15, 5, true, false}));
  EXPECT_EQ(read_text(data_ / "new" / "settings.json"),
            "{\n  \"appleID\": \"me\",\n  \"pollSeconds\": 15,\n  \"sendGapSeconds\": 5,\n"
            "  \"launchAtLogin\": true,\n  \"encryptLocalData\": false\n}");
}

// A plain test with no worker threads around: the child of a fork may only rely on the thread
// that forked it.
TEST(SettingsSave, AKilledSaveLeavesTheOldOrTheNewFile) {
  std::string pattern = (fs::temp_directory_path() / "vantrel-kill-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path data_ = pattern;
  const records::Settings a{"first", 15, 5, false, false};
  // Far longer than the first record, so a file cut short or mixed from both could not equal
  // either.
  const records::Settings b{std::string(5000, 'b'), 120, 50, true, true};
  // Saved before the fork, so a whole file exists even while the child's first save is under way.
  ASSERT_TRUE(save_settings(data_, a));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Never returns; only the kill ends it. It starts with the long record because the short one
    // is on disk, so each save changes the content.
    for (long i = 0;; ++i) {
      (void)save_settings(data_, i % 2 ? a : b);
      // Tells the parent that 51 saves are done and the loop is running, so the kill falls at an
      // arbitrary point among later ones.
      if (i == 50) (void)!::write(ready[1], "x", 1);
    }
  }
  ::close(ready[1]);
  char byte;
  // With the parent's own write end closed, a child that dies early makes this read return 0 and
  // fail here, not block forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string text = read_text(data_ / "settings.json");
  // Parsed directly first, so a torn file fails with the parser's message; the loader must then
  // agree, whatever the interrupted save left in the folder.
  auto settings = records::from_text<records::Settings>(text);
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_TRUE(*settings == a || *settings == b);
  EXPECT_EQ(load_settings(data_), *settings);
  fs::remove_all(data_);
}

using StateFileTest = ShellTest;

// The value goes into the JSON as it stands, so a caller can pass a number, null or a quoted
// string.
double zoom_of(const fs::path& data, const std::string& value) {
  fs::create_directories(data);
  testing::write_text(data / "state.json", "{\"uiZoom\":" + value + "}");
  return load_state_file(data)->ui_zoom;
}

TEST_F(StateFileTest, ZoomIsClampedAndRounded) {
  struct Case {
    const char* value;
    double zoom;
  };
  // Zoom is kept within 0.5 to 2.0 in steps of 0.05. 1.234 is 24.68 steps and becomes 25, or 1.25;
  // 1.125 is exactly 22.5 steps and goes up to 23, or 1.15. Numbers too large for a double give
  // the default 1.0, not the nearer bound.
  const Case cases[] = {{"0.1", 0.5},  {"3", 2.0}, {"1.234", 1.25}, {"1.125", 1.15}, {"\"2\"", 1.0},
                        {"null", 1.0}, {"1", 1.0}, {"0.95", 0.95},  {"1e400", 1.0},  {"-1e400", 1.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(zoom_of(data_, c.value), c.zoom) << c.value;
}

TEST_F(StateFileTest, ReadKeyByKey) {
  fs::create_directories(data_);
  struct Case {
    const char* text;
    int64_t cursor;
  };
  // Only integers that fit an int64 count, negative ones included: the largest, 2^63 - 1, is kept,
  // while 2^64 - 1 gives 0, as a fraction or a string does.
  const Case cursors[] = {{R"({"chatdbCursor":1.5})", 0},
                          {R"({"chatdbCursor":-5})", -5},
                          {R"({"chatdbCursor":18446744073709551615})", 0},
                          {R"({"chatdbCursor":9223372036854775807})", 9223372036854775807},
                          {R"({"chatdbCursor":"5"})", 0}};
  for (const Case& c : cursors) {
    write_text(data_ / "state.json", c.text);
    EXPECT_EQ(load_state_file(data_)->chatdb_cursor, c.cursor) << c.text;
  }

  write_text(
      data_ / "state.json",
      R"({"email":5,"lastIdentity":"app:1:2","railID":"r","termsAccepted":true,"receiptWatermarks":[)"
      R"({"guid":"a","posted":""},{"guid":"","posted":"x"},{"guid":"b"},7,{"guid":"c","posted":"p","z":1}]})");
  const StateFile state = load_state_file(data_).value();
  EXPECT_EQ(state.email, "");
  EXPECT_EQ(state.last_identity, "app:1:2");
  EXPECT_EQ(state.rail_id, "r");
  EXPECT_TRUE(state.setup_done);
  // An entry needs a non-empty guid and a posted string, which may itself be empty. The entry
  // without a guid value, the one lacking posted and the bare 7 are dropped; the extra key "z" is
  // ignored.
  const std::vector<records::ReceiptWatermark> kept{{"a", ""}, {"c", "p"}};
  EXPECT_EQ(state.receipt_watermarks, kept);

  // termsAccepted is read, never written back.
  ASSERT_TRUE(save_state_file(data_, state));
  EXPECT_EQ(
      read_text(data_ / "state.json"),
      "{\n  \"email\": \"\",\n  \"chatdbCursor\": 0,\n  \"setupDone\": true,\n  \"lastIdentity\": "
      "\"app:1:2\",\n"
      "  \"railID\": \"r\",\n  \"receiptWatermarks\": [\n    {\n      \"guid\": \"a\",\n      \"posted\": "
      "\"\"\n"
      "    },\n    {\n      \"guid\": \"c\",\n      \"posted\": \"p\"\n    }\n  ],\n  \"uiZoom\": 1.0\n}");
}

// A save writes this program's values but the account the file holds: the folder's session record holds
// who the session is, and state.json only what an earlier build wrote there. A file that names none gets
// none, whatever this program holds.
TEST_F(StateFileTest, ASaveWritesTheFilesAccountNeverThisPrograms) {
  struct Case {
    const char* file;
    const char* email;
    const char* identity;
    int64_t cursor;
  };
  // In the second case the file names an email but no identity or cursor, so those two become
  // empty and 0, not the caller's "app:1:2" and 3.
  const Case cases[] = {
      {R"({"email":"v@x.io","lastIdentity":"app:5:7","chatdbCursor":9,"uiZoom":1.5})", "v@x.io", "app:5:7",
       9},
      {R"({"email":"u@x.io","uiZoom":1.5})", "u@x.io", "", 0},
      {"not json", "", "", 0},
      {nullptr, "", "", 0},
  };
  fs::create_directories(data_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Without this, the last case would find the file saved by the round before it.
    fs::remove(data_ / "state.json");
    if (c.file) write_text(data_ / "state.json", c.file);
    StateFile mine;
    mine.email = "mine@x.io";
    mine.last_identity = "app:1:2";
    mine.chatdb_cursor = 3;
    mine.ui_zoom = 0.8;
    mine.setup_done = true;
    ASSERT_TRUE(save_state_file(data_, mine));
    const StateFile saved = load_state_file(data_).value();
    EXPECT_EQ(saved.email, c.email);
    EXPECT_EQ(saved.last_identity, c.identity);
    EXPECT_EQ(saved.chatdb_cursor, c.cursor);
    // The caller's zoom wins over the file's 1.5; 0.8 is a whole number of steps, so loading does
    // not round it.
    EXPECT_DOUBLE_EQ(saved.ui_zoom, 0.8);
    EXPECT_TRUE(saved.setup_done);
  }
}

TEST_F(StateFileTest, AnythingButAnObjectGivesDefaultsAndIsLeftAlone) {
  fs::create_directories(data_);
  // The last text is an object cut short: its email is not salvaged, though it comes before the
  // break.
  for (const char* text : {"not json", "[1,2]", "", "{\"email\":\"a\""}) {
    write_text(data_ / "state.json", text);
    EXPECT_EQ(load_state_file(data_).value(), StateFile{}) << text;
    EXPECT_EQ(read_text(data_ / "state.json"), text);
  }
  // Saves over that cut-short text, which must neither stop the save nor pass on its email.
  ASSERT_TRUE(save_state_file(data_, StateFile{}));
  EXPECT_EQ(
      read_text(data_ / "state.json"),
      "{\n  \"email\": \"\",\n  \"chatdbCursor\": 0,\n  \"setupDone\": false,\n  \"lastIdentity\": \"\",\n"
      "  \"railID\": \"\",\n  \"receiptWatermarks\": [],\n  \"uiZoom\": 1.0\n}");
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace vantrel::shell
