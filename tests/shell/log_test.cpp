#include "shell/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/change_times.hpp"
#include "support/full_disk.hpp"
#include "support/owner.hpp"
#include "support/pseudo_terminal.hpp"

namespace vantrel::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBase = "com.tarnwick.vantrel";
// 2026-05-01T09:03:07.045Z
constexpr std::int64_t kMay1 = 1'777'626'187'045;
// Every line written at kMay1 at level INFO under shell starts with these 36 bytes.
constexpr std::string_view kPrefix = "2026-05-01T09:03:07.045Z INFO shell ";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string message_of(const std::string& line) {
  return line.substr(kPrefix.size());
}

TEST(LogLine, HasTimestampLevelCategoryAndMessage) {
  EXPECT_EQ(prepare_line(kMay1, Level::Warn, Category::Api, "GET v1/me -> 500"),
            "2026-05-01T09:03:07.045Z WARN api GET v1/me -> 500");
  EXPECT_EQ(prepare_line(0, Level::Error, Category::Renderer, "x"),
            "1970-01-01T00:00:00.000Z ERROR renderer x");
  EXPECT_EQ(prepare_line(kMay1, Level::Info, Category::Shell, "mail a@b.io"),
            std::string(kPrefix) + "mail [email]");
}

TEST(LogLine, TimestampIsUtcWithMilliseconds) {
  struct Case {
    std::int64_t millis;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1'709'251'199'999, "2024-02-29T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {-2'203'891'200'000, "1900-03-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_timestamp_text(c.millis), c.text) << c.millis;
}

TEST(LogLine, ShowsEachLineBreakAsAMark) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\nb", "a \u23CE b"},
      {"a\rb", "a \u23CE b"},
      {"a\r\nb", "a \u23CE  \u23CE b"},
      {"\n", " \u23CE "},
      {"a\n\nb\r", "a \u23CE  \u23CE b \u23CE "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(prepare_line(kMay1, Level::Info, Category::Shell, c.in)), c.out)
        << ::testing::PrintToString(std::string(c.in));
  }
}

TEST(LogLine, WritesControlCharactersAsEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\x1b[31mred", "a\\u001b[31mred"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"bell\x07 del\x7f", "bell\\u0007 del\\u007f"},
      {"tab\tstays", "tab\tstays"},
      {"csi\xC2\x9B" "2J", "csi\\u009b2J"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      {"a\x1b\nb", "a\\u001b \u23CE b"},
      // The six characters of an escape count towards the limit like any others.
      {std::string(1997, 'x') + "\x1b", std::string(1997, 'x') + "\\u0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(prepare_line(kMay1, Level::Info, Category::Shell, c.in)), c.out)
        << ::testing::PrintToString(c.in);
  }
}

TEST(LogLine, KeepsTheFirst2000Characters) {
  const std::string e_acute = "\xC3\xA9";
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {std::string(3000, 'x'), std::string(2000, 'x')},
      {std::string(2000, 'x'), std::string(2000, 'x')},
      {std::string(1999, 'x') + e_acute + "yyy", std::string(1999, 'x') + e_acute},
      {std::string(1999, 'x') + emoji + emoji, std::string(1999, 'x') + emoji},
      {[&] {
         std::string s;
         for (int i = 0; i < 2500; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += e_acute;
         return s;
       }()},
      // The mark's three characters count like any others.
      {std::string(1998, 'x') + "\nyy", std::string(1998, 'x') + " \u23CE"},
      {std::string(1997, 'x') + "\nyy", std::string(1997, 'x') + " \u23CE "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(prepare_line(kMay1, Level::Info, Category::Shell, c.in)), c.out) << c.in.size();
  }
}

TEST(LogLine, MasksBeforeCutting) {
  // A token that straddles the cut must not leave its first half in the file.
  const std::string token = "aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF";
  const std::string line =
      message_of(prepare_line(kMay1, Level::Info, Category::Shell, std::string(1990, 'x') + " " + token));
  EXPECT_EQ(line, std::string(1990, 'x') + " [redacted");
}

TEST(LogFile, NameFollowsTheIdentifier) {
  struct Case {
    std::string identifier;
    const char* name;
  };
  const Case cases[] = {
      {std::string(kBase), "vantrel.log"},
      {std::string(kBase) + ".beta", "vantrel-beta.log"},
      {std::string(kBase) + "..beta", "vantrel-beta.log"},
      {std::string(kBase) + ".", "vantrel.log"},
      {"org.example.other", "vantrel.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name(c.identifier, kBase), c.name) << c.identifier;
  EXPECT_EQ(rotated_path("/logs/vantrel.log", 0), fs::path("/logs/vantrel.log"));
  EXPECT_EQ(rotated_path("/logs/vantrel.log", 2), fs::path("/logs/vantrel.log.2"));
}

TEST(LogRenderer, MapsTheLevelWordExactly) {
  EXPECT_EQ(renderer_level("error"), Level::Error);
  EXPECT_EQ(renderer_level("info"), Level::Info);
  for (const char* word : {"warn", "debug", "ERROR", "Error", "INFO", ""})
    EXPECT_EQ(renderer_level(word), Level::Warn);
}

std::int64_t fixed_clock() {
  return kMay1;
}

// Each test gets its own folder, a fixed clock and an echo it can read.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset();
    std::string pattern = (fs::temp_directory_path() / "vantrel-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    echo_ = std::tmpfile();
    ASSERT_NE(echo_, nullptr);
    testing::set_echo(echo_);
    testing::set_clock(fixed_clock);
  }

  void TearDown() override {
    testing::reset();
    std::fclose(echo_);
    fs::remove_all(folder_);
  }

  void open_log() { open(folder_, kBase, kBase); }
  fs::path log_path(int n = 0) const { return rotated_path(folder_ / "vantrel.log", n); }

  std::string echoed() {
    std::fflush(echo_);
    std::rewind(echo_);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, echo_)) > 0;) text.append(buffer, n);
    return text;
  }

  fs::path folder_;
  std::FILE* echo_ = nullptr;
};

TEST_F(LogTest, AppendsMaskedLinesAndEchoesEachOne) {
  write_all(log_path(), "earlier\n");
  open_log();
  info("signed in as jane@example.com");
  warn(Category::Api, "POST v1/auth/refresh -> 401 (Bearer abc)");
  const std::string expected =
      "2026-05-01T09:03:07.045Z INFO shell signed in as [email]\n"
      "2026-05-01T09:03:07.045Z WARN api POST v1/auth/refresh -> 401 (Bearer [redacted])\n";
  EXPECT_EQ(read_all(log_path()), "earlier\n" + expected);
  EXPECT_EQ(echoed(), expected);
  EXPECT_EQ(current_dir(), folder_);
}

// A log that cannot be opened at the start (a file stands where its folder would be made): the lines
// still reach the echo, which says once why the file has none, and every later line tries the file
// again. Once another program (a runner) has made the folder, the next line is in the file, after the
// lines written while there was none.
TEST_F(LogTest, WithoutAFileLinesStillGoToStandardErrorAndTheNextLineTriesAgain) {
  const fs::path blocker = folder_ / "not-a-folder";
  write_all(blocker, "");
  open(blocker / "logs", kBase, kBase);
  error("still heard");
  error("and this");
  const std::string text = echoed();
  EXPECT_TRUE(text.starts_with("applog: could not open the log in " + (blocker / "logs").string() + ": "))
      << text;
  EXPECT_EQ(text.find("applog:"), text.rfind("applog:")) << text;
  EXPECT_TRUE(
      text.ends_with("2026-05-01T09:03:07.045Z ERROR shell still heard\n"
                     "2026-05-01T09:03:07.045Z ERROR shell and this\n"))
      << text;
  EXPECT_TRUE(read_tail(10).empty());

  fs::remove(blocker);
  fs::create_directories(blocker / "logs");
  error("once the folder is there");
  EXPECT_EQ(read_all(blocker / "logs" / "vantrel.log"),
            "2026-05-01T09:03:07.045Z ERROR shell still heard\n"
            "2026-05-01T09:03:07.045Z ERROR shell and this\n"
            "2026-05-01T09:03:07.045Z ERROR shell once the folder is there\n");
  EXPECT_EQ(current_dir(), blocker / "logs");
}

// The log's folder keeps the rights its owner gave it (a user who made it read-only); only what an
// older build left open to others is taken away.
TEST_F(LogTest, TheLogFolderKeepsItsOwnersRights) {
  for (const auto& [found, kept] : {std::pair{0500, 0500}, std::pair{0755, 0700}}) {
    SCOPED_TRACE(found);
    testing::reset();
    testing::set_echo(echo_);
    testing::set_clock(fixed_clock);
    const fs::path logs = folder_ / std::to_string(found);
    fs::create_directories(logs);
    write_all(logs / "vantrel.log", "");
    fs::permissions(logs, fs::perms(found));
    open(logs, kBase, kBase);
    info("kept");
    EXPECT_EQ(fs::status(logs).permissions(), fs::perms(kept));
    EXPECT_EQ(read_all(logs / "vantrel.log"), std::string(kPrefix) + "kept\n");
    fs::permissions(logs, fs::perms(0700));
  }
}

TEST_F(LogTest, FirstOpenStays) {
  open_log();
  open(folder_ / "other", kBase, std::string(kBase) + ".beta");
  info("one");
  EXPECT_EQ(current_dir(), folder_);
  EXPECT_EQ(read_all(log_path()), std::string(kPrefix) + "one\n");
}

TEST_F(LogTest, FileMayReachTheLimitExactly) {
  write_all(log_path(), std::string(5'242'000, 'o'));
  open_log();
  info(std::string(879 - kPrefix.size(), 'n'));  // 879 bytes, 880 with the line feed
  EXPECT_EQ(fs::file_size(log_path()), kSizeLimit);
  EXPECT_FALSE(fs::exists(log_path(1)));

  info("next");
  EXPECT_EQ(fs::file_size(log_path(1)), kSizeLimit);
  EXPECT_EQ(read_all(log_path()), std::string(kPrefix) + "next\n");
}

TEST_F(LogTest, RotatesBeforeALineThatWouldPassTheLimitAndKeepsThreeFiles) {
  write_all(log_path(), std::string(5'242'000, 'o'));
  write_all(log_path(1), "older\n");
  write_all(log_path(2), "oldest\n");
  open_log();
  const std::string line = std::string(kPrefix) + std::string(880 - kPrefix.size(), 'n');
  info(line.substr(kPrefix.size()));
  EXPECT_EQ(read_all(log_path()), line + "\n");
  EXPECT_EQ(read_all(log_path(1)), std::string(5'242'000, 'o'));
  EXPECT_EQ(read_all(log_path(2)), "older\n");
  EXPECT_FALSE(fs::exists(log_path(3)));
}

TEST_F(LogTest, FailedRotationWritesNothingUntilARotationSucceeds) {
  write_all(log_path(), std::string(kSizeLimit - 10, 'o'));
  write_all(log_path(1), "older\n");
  // A folder that is not empty cannot be replaced by a file, so moving copy 1 to copy 2 fails.
  fs::create_directories(log_path(2) / "in-the-way");
  open_log();
  info("lost");
  EXPECT_NE(echoed().find("applog: could not write the log: "), std::string::npos);
  EXPECT_EQ(fs::file_size(log_path()), kSizeLimit - 10);

  fs::remove_all(log_path(2));
  info("back");
  // The line written while there was no file was kept for it.
  EXPECT_EQ(read_all(log_path()), std::string(kPrefix) + "lost\n" + std::string(kPrefix) + "back\n");
  EXPECT_EQ(read_all(log_path(2)), "older\n");
  EXPECT_EQ(fs::file_size(log_path(1)), kSizeLimit - 10);
}

// Another program that holds the log's lock and does not let it go (stopped while it wrote a line)
// holds up this program's lines for a moment, never for ever.
TEST_F(LogTest, ALockNeverLetGoHoldsUpNoLineForEver) {
  open_log();
  const platform::UniqueFd other(::open(log_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  info("first");
  info("second");
  EXPECT_EQ(read_all(log_path()), std::string(kPrefix) + "first\n" + std::string(kPrefix) + "second\n");
}

// The log's folder removed while the program runs (`rm -rf` of the program's state folder or of its
// logs): the next line makes the folder again, owner-only as the first open makes it, and is in a new
// file there.
TEST_F(LogTest, ALogFolderRemovedIsMadeAgainByTheNextLine) {
  const fs::path app = folder_ / "com.tarnwick.vantrel";
  const fs::path logs = app / "logs";
  open(logs, kBase, kBase);
  for (const fs::path& removed : {logs, app}) {
    SCOPED_TRACE(removed.filename().string());
    info("before");
    fs::remove_all(removed);
    info("once it was removed");
    info("and on");
    EXPECT_EQ(read_all(logs / "vantrel.log"),
              std::string(kPrefix) + "once it was removed\n" + std::string(kPrefix) + "and on\n");
    struct stat folder {};
    ASSERT_EQ(::stat(logs.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(echoed().find("applog:"), std::string::npos) << echoed();
}

// A log folder that cannot be made again (a file where the program's state folder was): the lines
// meanwhile reach the echo, which says once that the log cannot be written, and are kept for the file.
// Once another program (a runner) has made the folder and the file again, the next line is in it, after
// the lines kept.
TEST_F(LogTest, AWriterWithNoFileTakesUpTheFileAnotherProgramMadeAgain) {
  const fs::path app = folder_ / "com.tarnwick.vantrel";
  const fs::path logs = app / "logs";
  open(logs, kBase, kBase);
  info("before");
  fs::remove_all(app);
  write_all(app, "in the way");
  for (int i = 0; i < 5; ++i) info("lost " + std::to_string(i));
  const std::string told = echoed();
  const std::string failure = "applog: could not write the log: ";
  EXPECT_NE(told.find(failure), std::string::npos) << told;
  EXPECT_EQ(told.find(failure), told.rfind(failure)) << told;

  fs::remove(app);
  fs::create_directories(logs);
  write_all(logs / "vantrel.log", "the runner's line\n");
  info("back");
  std::vector<std::string> lines{"the runner's line"};
  for (int i = 0; i < 5; ++i) lines.push_back(std::string(kPrefix) + "lost " + std::to_string(i));
  lines.push_back(std::string(kPrefix) + "back");
  EXPECT_EQ(split_lines(read_all(logs / "vantrel.log")), lines);
  EXPECT_EQ(read_tail(10), lines);
}

// Another program that rotates the log holds the lock of the file at the log's name and is stopped
// (Ctrl-Z, SIGSTOP) between the rotation's two renames. This program's next line, which passes the
// size, waits for the lock, goes on without it and appends: the rotation stays the holder's. Once the
// holder goes on, every file and every line is where it belongs.
TEST_F(LogTest, AWriterThatCouldNotHaveTheLockLeavesTheRotationToItsHolder) {
  const std::string full = std::string(kSizeLimit - 10, 'o') + "\n";
  write_all(log_path(), full);
  write_all(log_path(1), "older\n");
  write_all(log_path(2), "oldest\n");
  open_log();

  const std::string current = log_path().string(), copy1 = log_path(1).string(), copy2 = log_path(2).string();
  int ready[2], go[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t parent = ::getpid();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::close(go[1]);
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::rename(copy1.c_str(), copy2.c_str()) != 0) ::_exit(1);
    char step = '1';
    (void)!::write(ready[1], &step, 1);
    if (::read(go[0], &step, 1) != 1) ::_exit(1);
    if (::rename(current.c_str(), copy1.c_str()) != 0) ::_exit(1);
    const int next = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    constexpr std::string_view kLine = "the holder's line\n";
    if (next < 0 || ::flock(next, LOCK_EX) != 0 ||
        ::write(next, kLine.data(), kLine.size()) != ssize_t(kLine.size()))
      ::_exit(1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char step = 0;
  const bool stopped_half_way = ::read(ready[0], &step, 1) == 1;
  ::close(ready[0]);
  if (stopped_half_way) info("while the holder is stopped");
  (void)!::write(go[1], &step, 1);
  ::close(go[1]);
  int status = -1;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(stopped_half_way) << "the holder did not start its rotation";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  info("after the rotation");

  EXPECT_EQ(read_all(log_path(2)), "older\n");
  const std::string copy = read_all(log_path(1));
  EXPECT_TRUE(copy == full + std::string(kPrefix) + "while the holder is stopped\n")
      << copy.size() << " bytes, ending "
      << copy.substr(copy.size() - std::min<std::size_t>(copy.size(), 80));
  EXPECT_EQ(read_all(log_path()), "the holder's line\n" + std::string(kPrefix) + "after the rotation\n");
}

// A disk that fills up in the middle of a line: the part written is taken back, and once there is room
// again every line is whole, in the file and in the tail.
TEST_F(LogTest, ALineAFullDiskCutIsTakenBackAndLaterLinesAreWhole) {
  testing::set_echo(nullptr);
  open_log();
  info("before");
  {
    const vantrel::testing::FullDisk disk(fs::file_size(log_path()) + 20);
    ASSERT_TRUE(disk.active());
    info("cut by the full disk after twenty bytes");
    info("cut again");
  }
  info("once there is room");
  info("and on");
  const std::string expected = std::string(kPrefix) + "before\n" + std::string(kPrefix) +
                               "once there is room\n" + std::string(kPrefix) + "and on\n";
  EXPECT_EQ(read_all(log_path()), expected);
  EXPECT_EQ(read_tail(10), split_lines(expected));
}

// A file outside the log folder, with a mode of its own, that links in the folder may lead to.
class LogLinkTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    outside_ = fs::path(folder_.string() + "-outside");
    fs::create_directories(outside_);
    target_ = outside_ / "notes.txt";
    write_all(target_, "someone else's\n");
    fs::permissions(target_, fs::perms(0644));
  }
  void TearDown() override {
    LogTest::TearDown();
    fs::remove_all(outside_);
  }
  void expect_target_untouched() {
    EXPECT_EQ(read_all(target_), "someone else's\n");
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0644));
  }

  fs::path outside_;
  fs::path target_;
};

// The line a writer writes first in a new file it started in place of what it set aside.
std::string set_aside_line(const fs::path& log, std::string_view was, std::string_view what_became) {
  return fmt::format(
      "2026-05-01T09:03:07.045Z WARN shell the log could not be written to {}, which was {}: {}, "
      "and a new log file started\n",
      log.string(), was, what_became);
}

// What stands at the log's name and is not the log's own file is never followed, written or read: a
// link is removed, a second name of a file elsewhere is set aside beside the log, and a new file is
// started, which says so in its first line.
TEST_F(LogLinkTest, WhatStandsAtTheLogsNameInItsPlaceIsSetAsideAndANewLogStarted) {
  struct Case {
    const char* name;
    void (*place)(const fs::path& target, const fs::path& log);
    const char* was;
    bool kept;
  };
  const Case cases[] = {
      {"symbolic link", [](const fs::path& target, const fs::path& log) { fs::create_symlink(target, log); },
       "a link", false},
      {"dangling link",
       [](const fs::path& target, const fs::path& log) {
         fs::create_symlink(target.parent_path() / "new", log);
       },
       "a link", false},
      {"hard link", [](const fs::path& target, const fs::path& log) { fs::create_hard_link(target, log); },
       "a file with another name elsewhere", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = folder_ / c.name;
    fs::create_directories(folder);
    c.place(target_, folder / "vantrel.log");
    testing::reset();
    std::fclose(echo_);
    echo_ = std::tmpfile();
    ASSERT_NE(echo_, nullptr);
    testing::set_echo(echo_);
    testing::set_clock(fixed_clock);
    open(folder, kBase, kBase);
    info("in a new file");
    std::vector<fs::path> set_aside;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path() != folder / "vantrel.log") set_aside.push_back(entry.path());
    ASSERT_EQ(set_aside.size(), c.kept ? 1u : 0u);
    const std::string said = set_aside_line(
        folder / "vantrel.log", c.was,
        c.kept ? "it was set aside as " + set_aside[0].string() : std::string("it was removed"));
    const std::string expected = said + std::string(kPrefix) + "in a new file\n";
    EXPECT_EQ(read_all(folder / "vantrel.log"), expected);
    EXPECT_EQ(echoed(), expected);
    EXPECT_EQ(current_dir(), folder);
    if (c.kept) {
      EXPECT_TRUE(set_aside[0].filename().string().starts_with("vantrel.log.set-aside-")) << set_aside[0];
      EXPECT_TRUE(fs::equivalent(set_aside[0], target_));
    }
    expect_target_untouched();
    EXPECT_FALSE(fs::exists(outside_ / "new"));
  }
}

// Four hard-link snapshots of the log folder (`cp -al`, as some backups make them) left the log a
// second name each time, and each was set aside: the names beside the log for what is set aside are
// all taken. The next second name at the log's name takes the place of the oldest set-aside log, and
// the lines go to a new file; what the snapshots hold stays as it was.
TEST_F(LogLinkTest, WithItsSetAsideNamesTakenTheOldestSetAsideLogGivesWay) {
  const fs::path snapshots = outside_ / "snapshots";
  fs::create_directories(snapshots);
  fs::path last;
  for (int n = 1; n <= 4; ++n) {
    const fs::path kept = snapshots / std::to_string(n);
    if (!last.empty()) {
      ASSERT_TRUE(vantrel::testing::wait_for_a_later_change_time(last));
    }
    write_all(kept, "snapshot " + std::to_string(n) + "\n");
    fs::create_hard_link(kept, log_path().string() + ".set-aside-" + std::to_string(n));
    last = kept;
  }
  ASSERT_TRUE(vantrel::testing::wait_for_a_later_change_time(last));
  fs::create_hard_link(target_, log_path());
  open_log();
  info("in a new file");

  const fs::path oldest = log_path().string() + ".set-aside-1";
  EXPECT_EQ(read_all(log_path()), set_aside_line(log_path(), "a file with another name elsewhere",
                                                 "it was set aside as " + oldest.string()) +
                                      std::string(kPrefix) + "in a new file\n");
  EXPECT_TRUE(fs::equivalent(oldest, target_));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(read_all(snapshots / std::to_string(n)), "snapshot " + std::to_string(n) + "\n");
    if (n > 1) {
      EXPECT_TRUE(fs::equivalent(log_path().string() + ".set-aside-" + std::to_string(n),
                                 snapshots / std::to_string(n)));
    }
  }
  expect_target_untouched();
}

// A hard-link snapshot of the log folder (`cp -al`, naming the files newest first as `ls -t` lists
// them), then a runner's line, six times over: each runner finds the log with a second name, sets it
// aside and starts a new one. The fifth and the sixth find the names beside the log all taken, and each
// time the file holding the oldest lines gives way, whatever order the snapshot linked the files in,
// and however close together (a link renews a file's change time; one `cp` may give all its links the
// same one); the snapshots keep what they hold.
TEST_F(LogLinkTest, SnapshotsOfTheLogFolderMakeTheFileWithTheOldestLinesGiveWay) {
  const auto a_runner_writes = [&](int round) {
    testing::reset();
    testing::set_echo(echo_);
    testing::set_clock(fixed_clock);
    open_log();
    info("round " + std::to_string(round));
  };
  const fs::path snapshots = outside_ / "snapshots";
  a_runner_writes(0);
  for (int round = 1; round <= 6; ++round) {
    const fs::path snapshot = snapshots / std::to_string(round);
    fs::create_directories(snapshot);
    const std::string copy =
        fmt::format("cd '{}' && cp -al $(ls -t) '{}'", folder_.string(), snapshot.string());
    ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
    // Each round's lines are written later than the last round's.
    ASSERT_TRUE(vantrel::testing::wait_for_a_later_change_time(log_path()));
    a_runner_writes(round);
  }

  std::vector<int> rounds;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    ++files;
    for (const std::string& line : split_lines(read_all(entry.path())))
      if (line.starts_with(std::string(kPrefix) + "round "))
        rounds.push_back(std::stoi(message_of(line).substr(6)));
  }
  std::ranges::sort(rounds);
  EXPECT_EQ(files, 5);
  EXPECT_EQ(rounds, (std::vector<int>{2, 3, 4, 5, 6})) << "the lines of these rounds are in the log folder";
  EXPECT_EQ(split_lines(read_all(log_path())).back(), std::string(kPrefix) + "round 6");
  EXPECT_EQ(read_all(snapshots / "5" / "vantrel.log.set-aside-1"), std::string(kPrefix) + "round 0\n");
  EXPECT_EQ(split_lines(read_all(snapshots / "6" / "vantrel.log.set-aside-2")).back(),
            std::string(kPrefix) + "round 1");
  expect_target_untouched();
}

// A file the log will not open stands at its name (a second name of a file elsewhere), and nothing
// beside it can give way: folders of the user's hold every name for what is set aside. A flood of lines
// reaches the echo, every one, while the file at the name is tried again about once a second, not at
// each line; once something else stands at the name, the next line tries at once and is in the file,
// after the flood's first lines up to the bound the writer keeps without a file and one line saying how
// many after them were dropped.
TEST_F(LogTest, AWriterWithoutItsFileTriesItAgainOnceASecondOrWhenTheNameChanges) {
  for (int n = 1; n <= 4; ++n)
    fs::create_directories(fs::path(log_path().string() + ".set-aside-" + std::to_string(n)) / "kept");
  const fs::path elsewhere = folder_ / "snapshot.log";
  write_all(elsewhere, "");
  fs::create_hard_link(elsewhere, log_path());
  const platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  // Its closes too: two like events in a row reach the watch as one.
  ASSERT_GE(::inotify_add_watch(watch.get(), elsewhere.c_str(), IN_OPEN | IN_CLOSE), 0);

  // Lines of about 5.7 KiB (characters of three bytes): the flood passes the bound.
  constexpr int kLines = 300;
  std::string filler;
  for (int c = 0; c < 1900; ++c) filler += "\u20ac";
  const auto flood_line = [&](int i) {
    return std::string(kPrefix) + "flood " + std::to_string(i) + filler + "\n";
  };
  const auto started = std::chrono::steady_clock::now();
  open_log();
  for (int i = 0; i < kLines; ++i) info("flood " + std::to_string(i) + filler);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch.get(), events, sizeof events)) > 0;)
    for (char* at = events; at < events + n;
         at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0 ? 1 : 0;
  // The start's open, the first line's, and one a second (the folder made again with it) after.
  EXPECT_LE(opens, 4 + 2 * seconds) << "the file was opened " << opens << " times for " << kLines << " lines";
  const std::string told = echoed();
  int echoed_lines = 0;
  for (int i = 0; i < kLines; ++i) echoed_lines += told.find(flood_line(i)) != std::string::npos;
  EXPECT_EQ(echoed_lines, kLines);
  EXPECT_EQ(read_all(elsewhere), "");

  fs::remove(log_path());
  info("once the name is free");
  std::string kept;
  int dropped = 0;
  std::size_t dropped_bytes = 0;
  for (int i = 0; i < kLines; ++i) {
    if (dropped == 0 && kept.size() + flood_line(i).size() <= kWithoutAFileBacklogBytes) {
      kept += flood_line(i);
    } else {
      ++dropped;
      dropped_bytes += flood_line(i).size();
    }
  }
  ASSERT_GT(dropped, 0);
  const std::string dropped_line = fmt::format(
      "2026-05-01T09:03:07.045Z WARN shell the log dropped {} lines ({} bytes) written while it had no "
      "file: more were written meanwhile than it keeps (1024 KiB)\n",
      dropped, dropped_bytes);
  const std::string in_file = read_all(log_path());
  const std::string last = std::string(kPrefix) + "once the name is free\n";
  EXPECT_TRUE(in_file == kept + dropped_line + last)
      << in_file.size() << " bytes in the file, not " << (kept + dropped_line + last).size() << "; its end: "
      << in_file.substr(in_file.size() -
                        std::min<std::size_t>(in_file.size(), dropped_line.size() + last.size()));
  EXPECT_TRUE(echoed().ends_with(dropped_line + last));
}

TEST_F(LogLinkTest, RotationMovesLinksWithoutFollowingOrReadingThem) {
  const std::string full = std::string(kSizeLimit - 11, 'o') + "\n";
  write_all(log_path(), full);
  fs::create_symlink(target_, log_path(1));
  fs::create_symlink(outside_ / "new", log_path(2));
  open_log();

  info("rotated");
  EXPECT_EQ(read_all(log_path()), std::string(kPrefix) + "rotated\n");
  EXPECT_FALSE(fs::is_symlink(log_path(1)));
  EXPECT_EQ(fs::file_size(log_path(1)), full.size());
  ASSERT_TRUE(fs::is_symlink(log_path(2)));
  EXPECT_EQ(fs::read_symlink(log_path(2)), target_);
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  expect_target_untouched();
  // The tail (and so a diagnostics file) never reads through a link either.
  EXPECT_EQ(read_tail(10),
            (std::vector<std::string>{std::string(kTailLineBytes, 'o'), std::string(kPrefix) + "rotated"}));
}

// While the log is open, its file is replaced by a link, to a place that does not exist yet: the next
// line removes the link, never following it, and is in a new file.
TEST_F(LogLinkTest, ALinkPutInPlaceOfTheOpenLogIsNeverFollowed) {
  open_log();
  fs::remove(log_path());
  fs::create_symlink(outside_ / "new", log_path());
  info("not through the link");
  info("nor this");
  EXPECT_FALSE(fs::is_symlink(log_path()));
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_EQ(read_all(log_path()), set_aside_line(log_path(), "a link", "it was removed") +
                                      std::string(kPrefix) + "not through the link\n" + std::string(kPrefix) +
                                      "nor this\n");
  EXPECT_EQ(echoed().find("applog:"), std::string::npos) << echoed();
  expect_target_untouched();
}

std::string numbered(std::string_view name, int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += std::string(name) + "-" + std::to_string(i) + "\n";
  return text;
}

TEST_F(LogTest, TailRunsAcrossRotatedFilesOldestFirst) {
  write_all(log_path(), numbered("current", 0, 120));
  write_all(log_path(1), numbered("older", 0, 500));
  write_all(log_path(2), numbered("oldest", 0, 50));
  open_log();

  const std::vector<std::string> tail = read_tail(300);
  ASSERT_EQ(tail.size(), 300u);
  EXPECT_EQ(tail.front(), "older-320");
  EXPECT_EQ(tail[179], "older-499");
  EXPECT_EQ(tail[180], "current-0");
  EXPECT_EQ(tail.back(), "current-119");

  EXPECT_EQ(read_tail(2), (std::vector<std::string>{"current-118", "current-119"}));
  EXPECT_EQ(read_tail(1000).size(), 670u);
  EXPECT_EQ(read_tail(1000).front(), "oldest-0");
  EXPECT_TRUE(read_tail(0).empty());
}

// Another program rotates the log while a diagnostics export reads its tail: the file read at the log's
// name is the first copy a moment later. The tail shows it once, and each line in its place.
TEST_F(LogTest, TailShowsNoLineTwiceWhenAnotherProgramRotatesWhileItIsRead) {
  write_all(log_path(), numbered("current", 0, 5));
  write_all(log_path(1), numbered("older", 0, 5));
  write_all(log_path(2), numbered("oldest", 0, 5));
  open_log();
  testing::set_tail_pause([&] {
    fs::rename(log_path(1), log_path(2));
    fs::rename(log_path(), log_path(1));
    write_all(log_path(), numbered("newest", 0, 5));
  });
  const std::vector<std::string> tail = read_tail(300);
  testing::set_tail_pause(nullptr);
  EXPECT_EQ(tail, split_lines(numbered("older", 0, 5) + numbered("current", 0, 5)));
}

// Bytes that are not UTF-8 (a crash half-way through a line, another program's writing) hide nothing
// after them: they are shown as U+FFFD.
TEST_F(LogTest, TailSkipsMissingCopiesAndShowsWhatIsNotUtf8Replaced) {
  write_all(log_path(), "c1\r\nc\xC3\n\xE2\x82 c3");
  write_all(log_path(2), "o1\no2\nbad \xFF\no3\n");
  open_log();
  EXPECT_EQ(read_tail(10),
            (std::vector<std::string>{"o1", "o2", "bad \uFFFD", "o3", "c1", "c\uFFFD", "\uFFFD c3"}));
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// However long a stretch without a line break (a file the log did not write, a file of zeros), the tail
// gives at most its last kTailLineBytes bytes as a line, cut where a character starts; every line the
// log writes fits whole.
TEST_F(LogTest, TailLinesAreBoundedWhateverTheFileHolds) {
  std::string euros;
  for (int i = 0; i < 60'000; ++i) euros += "\u20AC";
  struct Case {
    std::string file;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {std::string(100'000, 'x'), {std::string(kTailLineBytes, 'x')}},
      {"a\n" + std::string(100'000, 'y') + "\nb\n", {"a", std::string(kTailLineBytes, 'y'), "b"}},
      {"c\n" + euros + "\n", {"c", euros.substr(euros.size() - kTailLineBytes / 3 * 3)}},
      {std::string(kTailLineBytes - 1, 'z') + "\n" + std::string(kTailLineBytes, 'w'),
       {std::string(kTailLineBytes - 1, 'z'), std::string(kTailLineBytes, 'w')}},
      // Each byte shown as a character of three bytes.
      {"d\n" + std::string(100'000, '\xFF'), {"d", repeated("\uFFFD", kTailLineBytes / 3)}},
  };
  open_log();
  for (const Case& c : cases) {
    write_all(log_path(), c.file);
    const std::vector<std::string> tail = read_tail(10);
    ASSERT_EQ(tail.size(), c.tail.size()) << c.file.substr(0, 20);
    for (std::size_t i = 0; i < tail.size(); ++i)
      EXPECT_TRUE(tail[i] == c.tail[i]) << c.file.substr(0, 20) << " " << i;
  }
}

TEST_F(LogTest, RendererLinesAreCappedAt100) {
  open_log();
  std::vector<RendererLine> lines;
  for (int i = 0; i < 150; ++i)
    lines.push_back({i == 0 ? "Error" : i == 1 ? "error" : "info", "ui " + std::to_string(i)});
  write_renderer_lines(lines);
  const std::vector<std::string> written = split_lines(read_all(log_path()));
  ASSERT_EQ(written.size(), 100u);
  EXPECT_EQ(written[0], "2026-05-01T09:03:07.045Z WARN renderer ui 0");
  EXPECT_EQ(written[1], "2026-05-01T09:03:07.045Z ERROR renderer ui 1");
  EXPECT_EQ(written[99], "2026-05-01T09:03:07.045Z INFO renderer ui 99");
}

// A program run as another user than its terminal's (after su or runuser in that terminal) cannot open
// the terminal again; nothing reads it (a stalled ssh connection, a suspended terminal emulator). The
// log never waits for it, as the window's thread and its end on a signal would: every line is in the
// file. When the terminal controls the program's session, the echo still reaches it as far as it has
// room.
TEST_F(LogTest, AnUnreadTerminalOfAnotherUserHoldsUpNoLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can log as another user than its terminal's";
  using vantrel::testing::kNobody;
  ASSERT_TRUE(vantrel::testing::give_to(folder_, kNobody));
  constexpr int kLines = 600;
  for (const bool controlling : {false, true}) {
    SCOPED_TRACE(controlling ? "the terminal controls the session" : "a terminal of another session");
    const auto pty = vantrel::testing::open_pseudo_terminal();
    ASSERT_TRUE(pty);
    const platform::UniqueFd& master = pty.master;
    const platform::UniqueFd& terminal = pty.terminal;
    fs::remove(log_path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A bound against a hang: the child ends by SIGALRM.
      ::alarm(60);
      if (controlling && (::setsid() < 0 || ::ioctl(terminal.get(), TIOCSCTTY, 0) != 0)) ::_exit(2);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      std::FILE* echo = ::fdopen(terminal.get(), "w");
      if (echo == nullptr || std::setvbuf(echo, nullptr, _IONBF, 0) != 0) ::_exit(2);
      testing::set_echo(echo);
      open_log();
      for (int i = 0; i < kLines; ++i) info("page line " + std::to_string(i) + " " + std::string(1000, 'w'));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the child could not become another user";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(split_lines(read_all(log_path())).size(), std::size_t{kLines});
    if (controlling) {
      ::fcntl(master.get(), F_SETFL, O_NONBLOCK);
      std::string shown;
      char buffer[65536];
      for (ssize_t n; (n = ::read(master.get(), buffer, sizeof buffer)) > 0;)
        shown.append(buffer, std::size_t(n));
      EXPECT_NE(shown.find(std::string(kPrefix) + "page line 0 "), std::string::npos) << shown.substr(0, 200);
    }
  }
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  open_log();
  testing::set_echo(nullptr);
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        info(Category::Api,
             "t" + std::to_string(t) + " n" + std::to_string(i) + " " + std::string(i % 97, 'p'));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string text = read_all(log_path());
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "2026-05-01T09:03:07.045Z INFO api t%d n%d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's lines arrive whole and in its own order.
    EXPECT_EQ(i, next[t]++) << line;
    EXPECT_EQ(line, "2026-05-01T09:03:07.045Z INFO api t" + std::to_string(t) + " n" + std::to_string(i) +
                        " " + std::string(i % 97, 'p'));
  }
}

}  // namespace
}  // namespace vantrel::log
