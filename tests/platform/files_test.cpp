#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "scratch_folder.hpp"
#include "support/change_times.hpp"
#include "support/child_processes.hpp"
#include "support/record_lock.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

using testing::permissions_of;
using testing::ScratchFolder;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicWrite, ReplacesTheContentAndLeavesNothingElse) {
  ScratchFolder scratch;
  const auto target = scratch / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "first, and longer than the second", kSharedFile));
  ASSERT_TRUE(write_file_atomically(target, std::string("se\0cond", 7), kSharedFile));
  const auto content = read_file(target);
  ASSERT_TRUE(content && *content);
  EXPECT_EQ(**content, std::string("se\0cond", 7));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, SecretFilesAreOwnerOnly) {
  ScratchFolder scratch;
  const auto target = scratch / "app-refresh-token";
  ASSERT_TRUE(write_file_atomically(target, "token", kSharedFile));
  ASSERT_TRUE(write_file_atomically(target, "token", kOwnerOnlyFile));
  EXPECT_EQ(permissions_of(target), 0600u);
}

TEST(AtomicWrite, EmptyContentIsAFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file_atomically(scratch / "empty", "", kOwnerOnlyFile));
  const auto content = read_file(scratch / "empty");
  ASSERT_TRUE(content && *content);
  EXPECT_EQ(**content, "");
}

TEST(AtomicWrite, FailsWithTheSystemsText) {
  ScratchFolder scratch;
  const auto missing_folder = write_file_atomically(scratch / "no" / "file", "x", kOwnerOnlyFile);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message, "No such file or directory");

  // A folder in the way of the rename: the temporary file is cleaned up.
  std::filesystem::create_directory(scratch / "taken");
  std::filesystem::create_directory(scratch / "taken" / "inner");
  const auto onto_folder = write_file_atomically(scratch / "taken", "x", kOwnerOnlyFile);
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().message, "Is a directory");
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"taken"});
}

TEST(ReadFile, TellsAMissingFileFromAFailure) {
  ScratchFolder scratch;
  const auto missing = read_file(scratch / "absent");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  const auto folder = read_file(scratch.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory");
}

// What read_file answers, found in a child process that an alarm ends: a read that would wait for
// ever ends the child, and the answer is then that it did not end.
std::string read_file_in_a_child(const std::filesystem::path& path) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    ::alarm(60);
    const auto content = read_file(path);
    const std::string answer = !content           ? "failed: " + content.error().message
                               : !content->has_value() ? std::string("missing")
                                                      : "read " + std::to_string((*content)->size()) + " bytes";
    (void)!::write(pipe_ends[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? "did not end" : answer;
}

// Only a regular file is read, through a link too, and only up to the bound: a FIFO nobody writes to,
// a device that never ends and a file larger than the bound are failures with their cause, at once.
TEST(ReadFile, TakesOnlyARegularFileUpToTheBound) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file_atomically(scratch / "settings.json", "{}", kSharedFile));
  std::filesystem::create_symlink(scratch / "settings.json", scratch / "link-to-file");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", scratch / "link-to-zero");
  ASSERT_TRUE(write_file_atomically(scratch / "at-bound", std::string(kSmallFileLimit, 'a'), kSharedFile));
  ASSERT_TRUE(write_file_atomically(scratch / "past-bound", std::string(kSmallFileLimit + 1, 'a'), kSharedFile));
  struct Case {
    const char* name;
    std::string answer;
  };
  const Case cases[] = {
      {"settings.json", "read 2 bytes"},
      {"link-to-file", "read 2 bytes"},
      {"fifo", "failed: Not a regular file"},
      {"link-to-zero", "failed: Not a regular file"},
      {"at-bound", "read " + std::to_string(kSmallFileLimit) + " bytes"},
      {"past-bound", "failed: File too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_file_in_a_child(scratch / c.name), c.answer) << c.name;
}

TEST(RemoveFile, AMissingFileCountsAsRemoved) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file_atomically(scratch / "device-token", "local-session", kOwnerOnlyFile));
  EXPECT_TRUE(remove_file(scratch / "device-token"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "device-token"));
  EXPECT_TRUE(remove_file(scratch / "device-token"));
}

// A child rewrites the file in a loop with two large contents and is killed while writing. Whatever
// the moment of the kill, the file holds one of the two contents whole.
TEST(AtomicWrite, AKilledWriterNeverLeavesATornFile) {
  ScratchFolder scratch;
  const auto target = scratch / "settings.json";
  const std::string first(1 << 20, 'a');
  const std::string second = std::string(1 << 19, 'b') + std::string(1 << 19, 'c');
  ASSERT_TRUE(write_file_atomically(target, first, kOwnerOnlyFile));

  for (int round = 0; round < 12; ++round) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(started[0]);
      for (int i = 0;; ++i) {
        // Tell the parent a write is starting, then write.
        if (::write(started[1], "w", 1) != 1) ::_exit(2);
        if (!write_file_atomically(target, i % 2 == 0 ? second : first, kOwnerOnlyFile)) ::_exit(3);
      }
    }
    ::close(started[1]);
    // Let a few writes complete so both contents have been in place, then kill during the next.
    const int writes_before_kill = 2 + round % 3;
    char signal_byte;
    for (int seen = 0; seen < writes_before_kill;) {
      const ssize_t got = ::read(started[0], &signal_byte, 1);
      ASSERT_GT(got, 0) << "the writer stopped early";
      seen += static_cast<int>(got);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(started[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << status;

    const auto content = read_file(target);
    ASSERT_TRUE(content && *content);
    EXPECT_TRUE(**content == first || **content == second)
        << "round " << round << ": torn file of " << (*content)->size() << " bytes";
    EXPECT_EQ(permissions_of(target), 0600u);
  }
}

// Writers forked from one process, each killed part-way through its write (by the file-size limit, so
// at a known moment), each leave their temporary file behind. A later writer still finds a free name:
// a child draws names of its own, not the ones its parent's generator would draw next.
TEST(AtomicWrite, ForkedWritersKilledMidWayLeaveNamesThatDoNotBlockTheNext) {
  ScratchFolder scratch;
  const auto target = scratch / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "{}", kOwnerOnlyFile));
  const std::string large(1 << 16, 'x');
  constexpr int kKilled = 12;
  for (int i = 0; i < kKilled; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
      (void)write_file_atomically(target, large, kOwnerOnlyFile);
      ::_exit(3);  // the write failed without reaching the limit: no free name was found
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << "writer " << i << " ended with " << status;
  }
  EXPECT_EQ(names_in(scratch.path()).size(), static_cast<size_t>(kKilled + 1));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(write_file_atomically(target, large, kOwnerOnlyFile) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto content = read_file(target);
  ASSERT_TRUE(content && *content);
  EXPECT_EQ(**content, large);
}

bool state_or_token(std::string_view target) {
  return target == "state.json" || target == "app-refresh-token";
}

// Writers killed part-way leave real temporary files; the sweep takes those of the files it is told
// are its own, and nothing of any other name or kind, however recent.
TEST(TemporaryFileSweep, RemovesWhatKilledWritesLeftAndNothingElse) {
  ScratchFolder scratch;
  ASSERT_TRUE(write_file_atomically(scratch / "app-refresh-token", "r0", kOwnerOnlyFile));
  for (const char* target : {"app-refresh-token", "state.json"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
      (void)write_file_atomically(scratch / target, std::string(1 << 16, 'x'), kOwnerOnlyFile);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << target << " ended with " << status;
  }
  ASSERT_EQ(names_in(scratch.path()).size(), 3u);

  // Among them a user's file named as a temporary file of another file, and one of a file the sweep
  // was told of but held with a record lock, as another program holds what it writes.
  const std::vector<std::string> others = {"notes",
                                           ".state.json.tmp-notes",
                                           "state.json.tmp-0123456789abcdef",
                                           ".notes.tmp-0123456789ABCDEF",
                                           ".notes.tmp-0123456789abcdef0",
                                           "." + std::string(161, 'n') + ".tmp-0123456789abcdef",
                                           ".notes.txt.tmp-0123456789abcdef",
                                           ".state.json.tmp-0123456789abcdef"};
  for (const auto& name : others) ASSERT_TRUE(write_file_atomically(scratch / name, "mine", kSharedFile));
  const vantrel::testing::RecordLockHolder held(scratch / ".state.json.tmp-0123456789abcdef");
  ASSERT_TRUE(held.held());
  // Under a temporary name, but no file a write makes: a folder, a link (to a file that must stay) and a pipe.
  std::filesystem::create_directory(scratch / ".state.json.tmp-00000000000000f0");
  std::filesystem::create_symlink(scratch / "notes", scratch / ".state.json.tmp-00000000000000f1");
  ASSERT_EQ(::mkfifo((scratch / ".app-refresh-token.tmp-00000000000000f2").c_str(), 0600), 0);

  EXPECT_EQ(remove_abandoned_temporary_files(scratch.path(), state_or_token), 2);
  std::vector<std::string> expected = others;
  expected.insert(expected.end(),
                  {"app-refresh-token", ".state.json.tmp-00000000000000f0",
                   ".state.json.tmp-00000000000000f1", ".app-refresh-token.tmp-00000000000000f2"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(scratch.path()), expected);
  EXPECT_EQ(read_file(scratch / "app-refresh-token").value(), "r0");
  EXPECT_EQ(remove_abandoned_temporary_files(scratch / "absent", state_or_token), 0);
}

// A sweep running beside writes, as another process's start-up may, never takes a file from a write
// under way: every write completes.
TEST(TemporaryFileSweep, AWriteUnderWayKeepsItsFile) {
  ScratchFolder scratch;
  const auto target = scratch / "state.json";
  constexpr int kWrites = 100;
  std::atomic<bool> done{false};
  std::vector<std::string> failures;
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      if (auto written = write_file_atomically(target, std::to_string(i), kOwnerOnlyFile); !written)
        failures.push_back(written.error().message);
    }
    done = true;
  });
  while (!done) (void)remove_abandoned_temporary_files(scratch.path(), state_or_token);
  writer.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(read_file(target).value(), std::to_string(kWrites - 1));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"state.json"});
}

// Every name beside a path for what is set aside is taken. What the program sets aside itself (a lock
// file, a log) makes room: the file set aside longest ago gives way, never a folder or a link, and
// never where nothing may give way. Where nothing does, the sentence says what to do.
TEST(SetAside, WithItsNamesTakenTheOldestFileGivesWayWhereFilesOfItsOwnMay) {
  struct Case {
    const char* name;
    const char*
        taken;  // at the names 1 to 4: f a file (made in the order of its digit), d a folder, l a link
    GiveWay give_way;
    int kept_as;  // the name what was at the path gets; 0 when it is refused
  };
  const Case cases[] = {
      {"files set aside in turn", "f3f1f4f2", GiveWay::own_files, 2},
      {"a folder among them, the oldest file after it", "d-f2f1l-", GiveWay::own_files, 3},
      {"folders and links, where nothing gives way", "d-l-d-l-", GiveWay::nothing, 0},
      {"folders and a link, no file", "d-d-l-d-", GiveWay::own_files, 0},
      {"files, where nothing gives way", "f1f2f3f4", GiveWay::nothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::filesystem::path path = scratch / "app-refresh-token.lock";
    const auto name = [&](int n) {
      return std::filesystem::path(path.string() + ".set-aside-" + std::to_string(n));
    };
    std::vector<std::pair<char, int>> order;
    for (int n = 1; n <= 4; ++n) order.emplace_back(c.taken[2 * n - 1], n);
    std::sort(order.begin(), order.end());
    std::filesystem::path last;
    for (const auto& [rank, n] : order) {
      const char kind = c.taken[2 * n - 2];
      if (kind == 'f') {
        if (!last.empty()) {
          ASSERT_TRUE(vantrel::testing::wait_for_a_later_change_time(last));
        }
        std::ofstream(name(n)) << "set aside " << n << "\n";
        last = name(n);
      }
      if (kind == 'd') {
        std::filesystem::create_directory(name(n));
        std::ofstream(name(n) / "kept") << "the user's\n";
      }
      if (kind == 'l') std::filesystem::create_symlink(scratch / "elsewhere", name(n));
    }
    if (!last.empty()) {
      ASSERT_TRUE(vantrel::testing::wait_for_a_later_change_time(last));
    }
    std::ofstream(path).close();
    std::filesystem::permissions(path, std::filesystem::perms(0400));
    struct stat found {};
    ASSERT_EQ(::lstat(path.c_str(), &found), 0);

    const auto aside = set_aside(path, found, lock_file_of_ours, c.give_way);
    for (int n = 1; n <= 4; ++n) {
      const char kind = c.taken[2 * n - 2];
      const auto status = std::filesystem::symlink_status(name(n));
      if (n == c.kept_as) {
        EXPECT_TRUE(std::filesystem::is_regular_file(status));
        struct stat now {};
        ASSERT_EQ(::lstat(name(n).c_str(), &now), 0);
        EXPECT_TRUE(same_file(now, found)) << "what was at the path is not at " << name(n);
      } else if (kind == 'd') {
        EXPECT_EQ(names_in(name(n)), std::vector<std::string>{"kept"});
      } else {
        EXPECT_EQ(status.type(),
                  kind == 'f' ? std::filesystem::file_type::regular : std::filesystem::file_type::symlink)
            << n;
      }
    }
    if (c.kept_as == 0) {
      ASSERT_FALSE(aside);
      EXPECT_EQ(aside.error().message,
                path.string() +
                    " is a read-only file and could not be set aside: the 4 names beside it for what "
                    "is set aside (" +
                    path.string() + ".set-aside-1 to -4) are taken" +
                    (c.give_way == GiveWay::own_files ? ", by no file this program set aside" : "") +
                    "; remove what stands at them, or move it elsewhere, and try again");
      EXPECT_TRUE(std::filesystem::exists(path));
    } else {
      ASSERT_TRUE(aside) << aside.error().message;
      ASSERT_TRUE(*aside);
      EXPECT_EQ((*aside)->kept_as, name(c.kept_as));
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
  }
}

// The holder of an flock on a file is named as a sentence names it: its process number and its name,
// running and then stopped (Ctrl-Z); a file nobody holds, or only this process, names none.
TEST(FlockHolder, NamesTheProcessAndWhetherItIsStopped) {
  ScratchFolder scratch;
  const auto lock = scratch / "app-refresh-token.lock";
  const UniqueFd own(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(own);
  EXPECT_FALSE(flock_holder(lock).has_value());
  // The holder is a child of this process, under its name.
  const std::string name = vantrel::testing::read_text("/proc/self/comm");
  {
    vantrel::testing::RecordLockHolder holder(lock, vantrel::testing::RecordLockHolder::Kind::flock);
    ASSERT_TRUE(holder.held());
    const auto running = flock_holder(lock);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->pid, holder.pid());
    EXPECT_EQ(running->name + "\n", name);
    EXPECT_FALSE(running->stopped);

    ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
    ASSERT_TRUE(
        vantrel::testing::wait_until([&] { return vantrel::testing::process_state(holder.pid()) == 'T'; }));
    const auto stopped = flock_holder(lock);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->pid, holder.pid());
    EXPECT_TRUE(stopped->stopped);
  }
  EXPECT_FALSE(flock_holder(lock).has_value());
}

}  // namespace
}  // namespace vantrel::platform
