// One desktop program per data folder, as the real program keeps it under Xvfb: the lock is the claim
// whatever becomes of the socket beside it, and a start that asks a running program ends within its
// bound even when that program cannot take the call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/claimed_folder.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/desktop_programs.hpp"
#include "platform/files.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/text_files.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::ScratchFolder;
using testing::StartedProgram;

// In this process, as in the desktop program: the folder claimed is written through the claim wherever
// it goes, shown by the path it was claimed at, and held against every other claim and ask at that
// path, its lock file there or not. A start at the path it left claims what is there now. Once it is
// removed, every write in it fails saying so, the program is told once, and nothing is made at the path.
TEST(ClaimedFolder, IsWrittenWhereverItGoesAndARemovedOneSaysSo) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / "data" / kIdentifier;
  const fs::path moved = scratch.path() / "moved";
  std::atomic<int> asked{0};
  std::vector<fs::path> told;
  auto claim = DesktopClaim::take(
      path, [&](DesktopRequest) { ++asked; }, [&](const fs::path& folder) { told.push_back(folder); });
  ASSERT_TRUE(claim && *claim);
  const fs::path settings = (*claim)->folder() / "settings.json";
  EXPECT_EQ(known_path(settings), path / "settings.json");
  EXPECT_EQ(known_path(moved / "settings.json"), moved / "settings.json");

  fs::rename(path, moved);
  ASSERT_TRUE(write_file_atomically(settings, "moved", kSharedFile));
  EXPECT_EQ(vantrel::testing::read_text(moved / "settings.json"), "moved");
  EXPECT_FALSE(fs::exists(path));
  fs::remove(moved / "desktop.lock");
  auto second = DesktopClaim::take(moved, [](DesktopRequest) {}, [](const fs::path&) {});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "two claims on one folder";
  const auto answered = ask_running_desktop(moved, DesktopRequest::show);
  EXPECT_TRUE(answered && *answered) << (answered ? "none holds it" : answered.error().message);
  // The claim answers the caller before it hands the request on: wait for the request to arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(asked.load(), 1);
  {
    auto at_the_path = DesktopClaim::take(path, [](DesktopRequest) {}, [](const fs::path&) {});
    ASSERT_TRUE(at_the_path);
    EXPECT_TRUE(*at_the_path) << "the path the folder left is not claimed";
  }
  fs::remove_all(path);

  fs::remove_all(moved);
  const std::string removed = "the data folder " + path.string() + " was removed";
  for (int round = 0; round < 2; ++round) {
    const auto written = write_file_atomically(settings, "removed", kSharedFile);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, removed);
  }
  FileCredentialStore store((*claim)->folder(), "service");
  const auto stored = store.set("entry", "secret");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, removed);
  EXPECT_EQ(told, std::vector<fs::path>{path});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(moved));
}

// A data folder whose socket's path does not fit a socket address, or whose socket's name another
// entry holds: the first start keeps the folder, and the second leaves it alone.
TEST_F(OneDesktopPerDataFolder, TheLockIsTheClaimWhateverBecomesOfTheSocket) {
  struct Case {
    const char* name;
    bool deep;               // XDG_DATA_HOME so deep that the socket's path passes 108 bytes
    bool socket_name_taken;  // a folder where the socket would be
    int exit_code;           // of the second start
    const char* says;        // its last line
  };
  const Case cases[] = {
      {"a socket path past 108 bytes", true, false, 0, "Vantrel is already running.\n"},
      {"a folder named like the socket", false, true, 1,
       "Vantrel is already running and did not answer: Connection refused.\n"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path data_home = home_.path() / ("data-" + std::to_string(++made));
    if (c.deep) {
      for (int i = 0; i < 3; ++i) data_home /= std::string(40, char('a' + i));
      ASSERT_GE((data_home / kIdentifier / "desktop.socket").string().size(), sizeof(sockaddr_un{}.sun_path));
    }
    use_data_home(data_home);
    if (c.socket_name_taken) fs::create_directories(data_folder_ / "desktop.socket");

    auto window = open_window();
    StartedProgram second("vantrel", {});
    const auto code = second.end();
    ASSERT_TRUE(code.has_value()) << "the second start still runs: " << second.output();
    EXPECT_EQ(*code, c.exit_code) << second.output();
    EXPECT_TRUE(second.output().ends_with(c.says)) << second.output();
    EXPECT_TRUE(window->running()) << window->output();
  }
}

// With the first window stopped (SIGSTOP) and callers already queued on its socket up to the
// listener's limit, a second start and a restart asked from the runner each end within their bound
// with the sentence, connecting included.
TEST_F(OneDesktopPerDataFolder, AStoppedWindowMakesEveryAskEndWithinItsBound) {
  use_data_home(home_.path() / "data");
  auto window = open_window();
  ASSERT_EQ(::kill(window->pid(), SIGSTOP), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (data_folder_ / "desktop.socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  std::vector<UniqueFd> queued;
  while (true) {
    UniqueFd caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(caller);
    if (::connect(caller.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    queued.push_back(std::move(caller));
    ASSERT_LT(queued.size(), 1000u) << "the listener takes callers without end";
  }

  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int exit_code;
    const char* says;  // its last line
  };
  const Case cases[] = {
      {"vantrel", {}, 1, "Vantrel is already running and did not answer: it gave no answer.\n"},
      {"vantrel-invoke",
       {"plugin:process|restart"},
       1,
       "\"Could not restart Vantrel: Vantrel is already running and did not answer: it gave no answer.\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    StartedProgram asking(c.program, c.arguments);
    const auto code = asking.end();
    ASSERT_TRUE(code.has_value()) << "it still waits: " << asking.output();
    EXPECT_EQ(*code, c.exit_code) << asking.output();
    EXPECT_TRUE(asking.output().ends_with(c.says)) << asking.output();
  }
  ::kill(window->pid(), SIGCONT);
}

}  // namespace
}  // namespace vantrel::platform
