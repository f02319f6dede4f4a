/*
 * Checks that a program's login entry is written, queried and removed as a desktop would
 * understand it. The quoting test compares the written Exec value with a fixed text and also
 * passes it through a small reader, so writer and reader have to agree on the path. The other
 * tests build an entry inside a scratch folder and read its state from the file there, including
 * states a desktop or a user may have left in it. Results hold either a value or an error, and the
 * tests keep "not enabled" apart from "could not tell".
 */
#include "platform/launch_at_login.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "scratch_folder.hpp"

namespace vantrel::platform {
namespace {

using testing::ScratchFolder;

// Reads an Exec value back the way a desktop reads it: string escapes first, then the quoting of
// the command line, then "%%". Only the forms the writer produces are handled.
std::vector<std::string> read_exec_value(const std::string& value) {
  // This pass must come first: the four characters \\$H become \$H here, and only then can the
  // second pass take \$ as a quoted dollar sign. In the other order the backslashes would be
  // paired wrongly.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next == 's' ? ' ' : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  // `have` is kept apart from `current` being empty, so that a quoted empty argument still counts
  // while a run of spaces adds none.
  bool quoted = false, have = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        // Two percent signs stand for one, so 100%%u reads back as 100%u; a single one would be
        // kept as it is.
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = have = true;
    } else if (c == ' ') {
      if (have) arguments.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) arguments.push_back(current);
  return arguments;
}

// A backslash in the path is doubled by the quoting and again by the string escape, so one becomes
// four. A newline takes the string escape alone and comes back as a real newline in the first
// pass.
TEST(LaunchAtLogin, ExecQuotesThePathSoItReadsBackWhole) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/vantrel/vantrel", R"("/opt/vantrel/vantrel")"},
      {"/home/ann/My Apps/vantrel", R"("/home/ann/My Apps/vantrel")"},
      {"/home/ann/$HOME/`x`/\"q\"/vantrel", R"("/home/ann/\\$HOME/\\`x\\`/\\"q\\"/vantrel")"},
      {"/home/ann/back\\slash/vantrel", R"("/home/ann/back\\\\slash/vantrel")"},
      {"/home/ann/100%u/vantrel", R"("/home/ann/100%%u/vantrel")"},
      {"/home/ann/new\nline/vantrel", R"("/home/ann/new\nline/vantrel")"},
  };
  for (const auto& c : cases) {
    const std::string exec = desktop_exec_value(c.path);
    EXPECT_EQ(exec, c.exec) << c.path;
    EXPECT_EQ(read_exec_value(exec), std::vector<std::string>{c.path}) << exec;
  }
}

TEST(LaunchAtLogin, EntryText) {
  EXPECT_EQ(autostart_entry_text("Vantrel", "/opt/Vantrel Apps/vantrel"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Vantrel\n"
            "Exec=\"/opt/Vantrel Apps/vantrel\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(LaunchAtLogin, EnableQueryDisable) {
  ScratchFolder scratch;
  const LaunchAtLogin entry(scratch / "config" / "autostart", "com.example.vantrel", "Vantrel",
                            "/opt/vantrel/vantrel");
  EXPECT_EQ(entry.entry_path(), scratch / "config" / "autostart" / "com.example.vantrel.desktop");

  // The fallback is the opposite of the expected answer, so a query that fails also fails the
  // check instead of passing as "not enabled".
  ASSERT_FALSE(entry.is_enabled().value_or(true));
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled().value_or(false));
  const auto text = read_file(entry.entry_path());
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, autostart_entry_text("Vantrel", "/opt/vantrel/vantrel"));
  EXPECT_EQ(testing::permissions_of(scratch / "config" / "autostart"), 0700u);

  ASSERT_TRUE(entry.enable()) << "enabling twice is no error";
  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.is_enabled().value_or(true));
  EXPECT_TRUE(entry.disable()) << "a missing entry counts as removed";
}

TEST(LaunchAtLogin, AnEntrySwitchedOffByTheDesktopIsNotEnabled) {
  ScratchFolder scratch;
  const LaunchAtLogin entry(scratch.path(), "com.example.vantrel", "Vantrel", "/opt/vantrel/vantrel");
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/opt/vantrel/vantrel\n", true},
      {"[Desktop Entry]\nExec=/opt/vantrel/vantrel\nHidden=true\n", false},
      {"[Desktop Entry]\r\nX-GNOME-Autostart-enabled = false\r\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action New]\nHidden=true\n", true},
  };
  // Each text replaces the entry before it. The cases cover carriage returns, spaces around the
  // equals sign, and a Hidden key in a later group, which says nothing about the entry itself.
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomically(entry.entry_path(), c.text, kSharedFile));
    const auto enabled = entry.is_enabled();
    // This asks only whether the query succeeded; the answer itself is compared on the next line.
    ASSERT_TRUE(enabled) << c.text;
    EXPECT_EQ(*enabled, c.enabled) << c.text;
  }
  ASSERT_TRUE(write_file_atomically(entry.entry_path(), "[Desktop Entry]\nHidden=true\n", kSharedFile));
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled().value_or(false)) << "enabling writes the entry anew";
}

// A regular file stands where a parent folder is needed, so the system answers ENOTDIR. The query
// must pass that on as an error, unlike a merely missing entry, which reads as not enabled.
TEST(LaunchAtLogin, FailuresCarryTheSystemsText) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file_atomically(scratch / "config", "not a folder", kSharedFile));
  const LaunchAtLogin entry(scratch / "config" / "autostart", "com.example.vantrel", "Vantrel",
                            "/opt/vantrel/vantrel");
  const auto query = entry.is_enabled();
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().message, "Not a directory");
  const auto enable = entry.enable();
  ASSERT_FALSE(enable);
  EXPECT_EQ(enable.error().message, "Not a directory");
}

}  // namespace
}  // namespace vantrel::platform
