// The watch that tells a running program an update put another program under its name.
#include "platform/program_folder_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scratch_folder.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the watch told: the program under the name at each call, and the problems. A wait for its
// calls has a bound a loaded machine stays far inside.
struct Told {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> replaced;
  std::vector<std::string> problems;

  bool wait_for_calls(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return replaced.size() >= count; });
  }
  std::vector<std::string> programs() {
    std::lock_guard lock(mutex);
    return replaced;
  }
};

std::string text_of(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class ProgramFolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder());
    std::ofstream(program()) << "the first program";
  }
  fs::path folder() const { return scratch_ / "lib" / "vantrel"; }
  fs::path program() const { return folder() / "vantrel"; }
  fs::path lock() const { return scratch_ / "lib" / ".vantrel-update.lock"; }

  std::unique_ptr<ProgramFolderWatch> watch(const NamedProgram& started) {
    auto watch = ProgramFolderWatch::start(
        started, lock(),
        [this] {
          std::lock_guard guard(told_.mutex);
          told_.replaced.push_back(text_of(program()));
          told_.changed.notify_all();
        },
        [this](const std::string& problem) {
          std::lock_guard guard(told_.mutex);
          told_.problems.push_back(problem);
        });
    EXPECT_TRUE(watch) << watch.error().message;
    return watch ? std::move(*watch) : nullptr;
  }

  // A new folder with a new program in it swapped in for the program folder in one step, as an
  // update does; the old one goes.
  void swap_in(const std::string& program) {
    const fs::path next = scratch_ / "lib" / "next";
    fs::create_directories(next);
    std::ofstream(next / "vantrel") << program;
    ASSERT_EQ(::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, folder().c_str(), RENAME_EXCHANGE), 0);
    fs::remove_all(next);
  }

  testing::ScratchFolder scratch_;
  Told told_;
};

// Each new program under the name is told once, the watch going on after each; so is one that came
// between the note at start and the watch's beginning.
TEST_F(ProgramFolderWatchTest, TellsEachNewProgramUnderTheNameOnceAndGoesOnWatching) {
  const auto started = NamedProgram::note(program());
  ASSERT_TRUE(started) << started.error().message;
  swap_in("the second program");
  auto watching = watch(*started);
  ASSERT_TRUE(watching);
  ASSERT_TRUE(told_.wait_for_calls(1));
  swap_in("the third program");
  ASSERT_TRUE(told_.wait_for_calls(2));
  swap_in("the fourth program");
  ASSERT_TRUE(told_.wait_for_calls(3));
  EXPECT_EQ(told_.programs(),
            (std::vector<std::string>{"the second program", "the third program", "the fourth program"}));
  EXPECT_EQ(told_.problems, std::vector<std::string>{});
}

// The name's file is compared with what it was at the note, not with the file this process runs
// (a test binary here, as for a program started through a script under the name): the first call
// is for the swap.
TEST_F(ProgramFolderWatchTest, AProgramThatIsNotTheOneRunningIsNoChange) {
  const auto started = NamedProgram::note(program());
  ASSERT_TRUE(started) << started.error().message;
  auto watching = watch(*started);
  ASSERT_TRUE(watching);
  swap_in("the second program");
  ASSERT_TRUE(told_.wait_for_calls(1));
  EXPECT_EQ(told_.programs(), std::vector<std::string>{"the second program"});
}

// A named pipe (and, the same way, anything but a regular file) in place of the update lock is
// never opened to wait on: it is told as a problem and taken as not held.
TEST_F(ProgramFolderWatchTest, ALockThatIsNotARegularFileIsToldAndNotWaitedOn) {
  ASSERT_EQ(::mkfifo(lock().c_str(), 0600), 0);
  const auto started = NamedProgram::note(program());
  ASSERT_TRUE(started) << started.error().message;
  auto watching = watch(*started);
  ASSERT_TRUE(watching);
  swap_in("the second program");
  ASSERT_TRUE(told_.wait_for_calls(1));
  std::lock_guard guard(told_.mutex);
  EXPECT_EQ(told_.problems,
            std::vector<std::string>{lock().string() + " is not a regular file: it is not waited for"});
}

}  // namespace
}  // namespace vantrel::platform
