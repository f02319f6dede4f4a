// One desktop program per data folder, as the real program keeps it under Xvfb: the lock is the claim
// whatever becomes of the socket beside it, and a start that asks a running program ends within its
// bound even when that program cannot take the call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using vantrel::testing::read_text;
using vantrel::testing::ScopedEnv;

constexpr const char* kIdentifier = "com.tarnwick.vantrel";

// A program of the build whose standard output and error are kept together, and whose end is waited
// for within a bound that no start on a busy machine comes near; it is killed if it still runs.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", VANTREL_BINARY_DIR "/" + program});
    auto started = ChildProcess::start("/bin/sh", arguments, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      (output_ += line) += '\n';
    });
    if (!started) ADD_FAILURE() << started.error().message;
    if (started) child_ = std::move(*started);
  }

  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool running() { return child_ && !child_->exited(); }

  // The exit code; nothing when the program had not ended by the bound.
  std::optional<int> end() {
    if (!child_) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!child_->exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!child_->exited()) return std::nullopt;
    return child_->wait().code;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::mutex mutex_;  // guards output_, written by the reader thread
  std::string output_;
  std::unique_ptr<ChildProcess> child_;
};

// The user's folders in a scratch folder, the data folder wherever the case puts it, and the
// platform a fake on this machine.
class OneDesktopPerDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vantrel::testing::Xvfb::instance().running())
      GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  }

  void use_data_home(const fs::path& data_home) {
    data_home_.emplace("XDG_DATA_HOME", data_home.string());
    data_folder_ = data_home / kIdentifier;
  }

  fs::path log_file() const { return home_.path() / "state" / kIdentifier / "logs" / "vantrel.log"; }

  // The first window, once it has claimed the data folder and started.
  std::unique_ptr<StartedProgram> first_window() {
    auto window = std::make_unique<StartedProgram>("vantrel", std::vector<std::string>{});
    const std::string started = ", process " + std::to_string(window->pid()) + ",";
    EXPECT_NE(vantrel::testing::wait_for_text(log_file(), started), std::string::npos)
        << read_text(log_file()) << window->output();
    return window;
  }

  ScratchFolder home_;
  vantrel::testing::FakePlatform fake_;
  ScopedEnv state_{"XDG_STATE_HOME", (home_.path() / "state").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  ScopedEnv app_{"TARNWICK_APP_API_URL", fake_.base_url()};
  ScopedEnv crm_{"TARNWICK_CRM_URL", fake_.base_url()};
  std::optional<ScopedEnv> data_home_;
  fs::path data_folder_;
};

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

    auto window = first_window();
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
  auto window = first_window();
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
