// One desktop program per data folder, as the real program keeps it under Xvfb: the lock is the claim
// whatever becomes of the socket beside it, and a start that asks a running program ends within its
// bound even when that program cannot take the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::expect_the_second_start_raises;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::Permissions;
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

// A program that closes drops the callers it had queued and refuses later ones until its end lets the
// folder go: an ask waits for that and finds the folder free, rather than telling of a program that
// runs and did not answer.
TEST(AskRunningDesktop, FindsTheFolderFreeOnceAClosingProgramLetsItGo) {
  ScratchFolder scratch;
  const fs::path path = scratch.path() / kIdentifier;
  fs::create_directory(path);
  UniqueFd held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (path / "desktop.socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  std::thread closing([&] {
    UniqueFd caller(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    caller.reset();
    listener.reset();
    held.reset();
  });
  const auto asked = ask_running_desktop(path, DesktopRequest::show);
  closing.join();
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_FALSE(*asked) << "a program that let the folder go is taken for a running one";
}

// A data folder whose socket's path does not fit a socket address, or whose socket's name another
// entry holds: the first start keeps the folder, and the second leaves it alone. Once what held the
// name is gone, the window listens there again, and the next start raises it at once.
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

    fs::remove_all(data_folder_ / "desktop.socket");
    expect_the_second_start_raises(*window, Permissions::as_the_test);
  }
}

// The window is told to end (SIGTERM, as at a logout) while starts come: some just before, some
// while it closes, one a while after; in one round the close is held up (SIGSTOP), as a busy machine
// holds it up, while a start asks. A start that reaches the window before its close raises it; one
// that meets it closing waits for it to let the folder go and claims it. Every round ends with one
// window, which the next round ends.
TEST_F(OneDesktopPerDataFolder, AStartDuringACloseGetsAWindow) {
  using namespace std::chrono_literals;
  use_data_home(home_.path() / "data");
  struct Round {
    const char* name;
    int before;                             // starts before the signal, 80 ms apart
    std::chrono::milliseconds first_after;  // from the close's start to the first start after it
    int after;                              // starts from then on, 80 ms apart
    std::chrono::milliseconds held_up;      // how long the close is stopped from its start, if at all
  };
  const Round rounds[] = {
      {"starts 80 ms apart around the signal", 4, 0ms, 3, 0ms},
      {"a start while the close is held up", 0, 0ms, 1, 1000ms},
      {"one start 0.3 s after the signal", 0, 300ms, 1, 0ms},
      {"one start 1.5 s after the signal", 0, 1500ms, 1, 0ms},
  };
  auto window = open_window();
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    std::vector<std::unique_ptr<StartedProgram>> starts;
    const auto start = [&] {
      starts.push_back(std::make_unique<StartedProgram>("vantrel", std::vector<std::string>{}));
    };
    // The pauses spread the starts over the close on purpose: each meets the window at another moment
    // of it. Nothing waits on them.
    for (int i = 0; i < r.before; ++i) {
      start();
      std::this_thread::sleep_for(80ms);
    }
    const size_t logged = vantrel::testing::read_text(log_file()).size();
    ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
    // A window that has only just started may end at once, before it has its own way with the signal.
    ASSERT_TRUE(vantrel::testing::wait_until([&] {
      return vantrel::testing::read_text(log_file()).find("SIGTERM received", logged) != std::string::npos ||
             !window->running();
    })) << window->output();
    if (r.held_up > 0ms) {
      ASSERT_EQ(::kill(window->pid(), SIGSTOP), 0);
    }
    std::this_thread::sleep_for(r.first_after);
    for (int i = 0; i < r.after; ++i) {
      if (i > 0) std::this_thread::sleep_for(80ms);
      start();
    }
    if (r.held_up > 0ms) {
      std::this_thread::sleep_for(r.held_up);
      ASSERT_EQ(::kill(window->pid(), SIGCONT), 0);
    }
    ASSERT_TRUE(window->end().has_value()) << "the window did not end: " << window->output();

    // Every start but the one that became the window ends; it is either that one or told of it.
    const auto ended = [&] {
      return std::ranges::count_if(starts, [](const auto& s) { return !s->running(); });
    };
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return ended() + 1 >= std::ssize(starts); }));
    std::unique_ptr<StartedProgram> next;
    for (auto& s : starts) {
      if (s->running()) {
        EXPECT_FALSE(next) << "two starts run: " << s->output();
        next = std::move(s);
        continue;
      }
      const auto code = s->end();
      EXPECT_EQ(code, 0) << s->output();
      EXPECT_TRUE(s->output().ends_with("Vantrel is already running.\n")) << s->output();
    }
    ASSERT_TRUE(next) << "no window is left";
    const std::string started = ", process " + std::to_string(next->pid()) + ",";
    ASSERT_NE(vantrel::testing::wait_for_text(log_file(), started), std::string::npos)
        << vantrel::testing::read_text(log_file()) << next->output();
    window = std::move(next);
  }
  expect_the_second_start_raises(*window, Permissions::as_the_test);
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
