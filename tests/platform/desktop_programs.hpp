#pragma once

// The real desktop program of the build started under Xvfb on a data folder of the test's own: its
// output kept, its end waited for within a bound, and the log it writes read for its start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel::platform::testing {

inline constexpr const char* kIdentifier = "com.tarnwick.vantrel";

// How a started program meets file permissions: as the test's own process does, or as a user's
// program does, which a test run as root would otherwise pass over (a read-only file is read-only
// to it).
enum class Permissions { as_the_test, as_a_user };

// A program of the build (or the program at an absolute path) whose standard output and error are
// kept together, and whose end is waited for within a bound that no start on a busy machine comes
// near; it is killed if it still runs.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, std::vector<std::string> arguments,
                 Permissions permissions = Permissions::as_the_test) {
    const bool drop = permissions == Permissions::as_a_user && ::geteuid() == 0;
    const std::string run =
        drop ? "exec setpriv --bounding-set -dac_override,-dac_read_search -- \"$0\" \"$@\" 2>&1"
             : "exec \"$0\" \"$@\" 2>&1";
    arguments.insert(arguments.begin(), {"-c", run, (std::filesystem::path(VANTREL_BINARY_DIR) / program).string()});
    auto started = ChildProcess::start(
        "/bin/sh", arguments,
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          (output_ += line) += '\n';
        },
        [this] {
          {
            std::lock_guard lock(mutex_);
            output_ended_ = true;
          }
          output_end_.notify_all();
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
    // What the program wrote before its end is read by the reader thread, which a loaded machine may
    // not have run yet: the output is whole once it has closed (within the bound, for a program that
    // left a child of its own holding it).
    {
      std::unique_lock lock(mutex_);
      output_end_.wait_for(lock, std::chrono::seconds(10), [&] { return output_ended_; });
    }
    return child_->wait().code;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::mutex mutex_;  // guards output_ and output_ended_, written by the reader thread
  std::condition_variable output_end_;
  std::string output_;
  bool output_ended_ = false;
  std::unique_ptr<ChildProcess> child_;
};

// Whether the server shows a main window of the program.
inline bool main_window_shown(const vantrel::testing::XServer& x) {
  for (const auto& window : x.titled("Vantrel"))
    if (window.viewable) return true;
  return false;
}

// A process forked from the test's own that does `first` (which may take another user's id, or end
// the process when it cannot), hands back the byte it answers, and then waits until it is let go: as
// its object goes, or at let_go.
class WaitingChild {
 public:
  explicit WaitingChild(const std::function<char()>& first) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      const char answer = first();
      (void)!::write(ready[1], &answer, 1);
      char end = 0;
      (void)!::read(go[0], &end, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    if (::read(ready[0], &answer_, 1) != 1) answer_ = -1;
    ::close(ready[0]);
  }
  ~WaitingChild() { let_go(); }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  pid_t pid() const { return pid_; }
  // What `first` answered; -1 when the process ended before it could.
  int answer() const { return answer_; }

  void let_go() {
    if (pid_ <= 0) return;
    ::close(go_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  char answer_ = 0;
};

// Takes the id of the user `user` (its group too, and no other group) in a WaitingChild; the process
// ends when it cannot.
inline void become(uid_t user) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
}

// Whether an flock is held on the folder `folder` by some process.
inline bool folder_locked(const std::filesystem::path& folder) {
  const UniqueFd look(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return look && ::flock(look.get(), LOCK_SH | LOCK_NB) != 0;
}

// A second start on the path ends at once, telling that a window runs, and that window goes on: the
// window's own thread took the ask and answered it.
inline void expect_the_second_start_raises(StartedProgram& window, Permissions permissions) {
  StartedProgram second("vantrel", {}, permissions);
  const auto code = second.end();
  ASSERT_TRUE(code.has_value()) << "a second desktop program runs on the path: " << second.output();
  EXPECT_EQ(*code, 0) << second.output();
  EXPECT_TRUE(second.output().ends_with("Vantrel is already running.\n")) << second.output();
  EXPECT_TRUE(window.running()) << window.output();
}

// Where the window that holds the data folder at `folder` takes requests; an address no window
// listens at when there is no folder.
inline DesktopAddress address_of(const std::filesystem::path& folder) {
  const UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(held) << folder << ": " << std::strerror(errno);
  return held ? desktop_address(held.get()).value_or(DesktopAddress{}) : DesktopAddress{};
}

// Connects to `at` as another program on the data folder would; no descriptor when none listens.
inline UniqueFd call(const DesktopAddress& at, int flags = 0) {
  UniqueFd caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (caller && ::connect(caller.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) {
    const int refused = errno;
    caller.reset();
    errno = refused;
  }
  return caller;
}

// What the window listening at `at` answers when asked to restart, as another program on its data
// folder would ask: "ok\n" once it took the request, "removed\n" from a window whose folder was
// removed; empty when nothing answered. A restart saves the window's state.json first.
inline std::string answer_to_restart(const DesktopAddress& at) {
  const UniqueFd caller = call(at);
  if (!caller || ::send(caller.get(), "restart\n", 8, MSG_NOSIGNAL) != 8) return {};
  std::string answer;
  char c = 0;
  while (answer.size() < 16 && ::recv(caller.get(), &c, 1, 0) == 1) {
    answer += c;
    if (c == '\n') break;
  }
  return answer;
}

inline bool ask_to_restart(const DesktopAddress& at) {
  return answer_to_restart(at) == "ok\n";
}

// Asks the window that holds the data folder at `folder` to restart.
inline bool ask_to_restart(const std::filesystem::path& folder) {
  return ask_to_restart(address_of(folder));
}

// A program folder of the test's own, whose `vantrel` is a script in front of the build's program
// (there as vantrel-bin, which the window is started as). Run for a restart's start check, the
// script lets the real program answer, then holds that answer back until the test lets it go: the
// moment the check is about to pass. Run as the exec in place (in the window's own process), it goes
// straight on to the real program, or runs `in_place` (shell commands) instead when given: a new
// program that does not come up.
class StartCheckHeldAtItsEnd {
 public:
  explicit StartCheckHeldAtItsEnd(const std::filesystem::path& folder, const std::string& in_place = {})
      : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path built = std::filesystem::path(VANTREL_BINARY_DIR) / "vantrel";
    std::error_code not_linked;
    std::filesystem::create_hard_link(built, program(), not_linked);
    if (not_linked) std::filesystem::copy_file(built, program());
    EXPECT_EQ(::mkfifo(gate().c_str(), 0600), 0);
    const std::string script = "#!/bin/sh\n"
                               "if [ \"$$\" != \"$(cat '" + window_pid().string() + "' 2>/dev/null)\" ]; then\n"
                               "  answer=$('" + program().string() + "' \"$@\") || exit $?\n"
                               "  read go < '" + gate().string() + "'\n"
                               "  printf '%s\\n' \"$answer\"\n"
                               "  : > '" + answered().string() + "'\n"
                               "  exit 0\n"
                               "fi\n"
                               + (in_place.empty() ? "exec '" + program().string() + "' \"$@\"" : in_place) +
                               "\n";
    std::ofstream(folder_ / "vantrel") << script;
    std::filesystem::permissions(folder_ / "vantrel", std::filesystem::perms(0755));
  }

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path program() const { return folder_ / "vantrel-bin"; }
  // Made once a check let go gave its answer, as it ends.
  std::filesystem::path answered() const { return folder_ / "answered"; }
  void window_is(pid_t pid) const { std::ofstream(window_pid()) << pid; }

  // Once a check holds its answer back: the gate, open to let it go.
  UniqueFd wait_until_held() const {
    UniqueFd gate_open;
    vantrel::testing::wait_until([&] {
      gate_open.reset(::open(gate().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return bool(gate_open);
    });
    return gate_open;
  }

 private:
  std::filesystem::path gate() const { return folder_ / "gate"; }
  std::filesystem::path window_pid() const { return folder_ / "window-pid"; }
  std::filesystem::path folder_;
};

// The user's folders in a scratch folder, the data folder wherever the case puts it, and the
// platform a fake on this machine.
class OneDesktopPerDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vantrel::testing::Xvfb::instance().running())
      GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  }

  void use_data_home(const std::filesystem::path& data_home) {
    data_home_.emplace("XDG_DATA_HOME", data_home.string());
    data_folder_ = data_home / kIdentifier;
  }

  // A data folder of its own for the round `round` of a test, holding a signed-in session: its marker
  // and `token` in the refresh token's file `token_file`.
  void use_signed_in_folder(int round, const std::string& token_file, const std::string& token) {
    use_data_home(home_.path() / ("data-" + std::to_string(round)));
    std::filesystem::create_directories(data_folder_);
    std::ofstream(data_folder_ / "device-token") << "local-session";
    std::ofstream(data_folder_ / token_file) << token;
  }

  std::filesystem::path log_file() const {
    return home_.path() / "state" / kIdentifier / "logs" / "vantrel.log";
  }

  // Where the log says the process `pid` started after `from`: its first start, or a start again in
  // place; npos when it did not within the bound.
  size_t wait_for_start(pid_t pid, size_t from = 0) const {
    return vantrel::testing::wait_for_text(log_file(), ", process " + std::to_string(pid) + ",", from);
  }

  // Once `start` has either ended or its log says, after `logged`, `line` (a window's start): whether
  // it did, and runs on.
  bool logged_as_a_window(StartedProgram& start, size_t logged, const std::string& line) const {
    EXPECT_TRUE(vantrel::testing::wait_until([&] {
      return !start.running() || vantrel::testing::read_text(log_file()).find(line, logged) != std::string::npos;
    }));
    return vantrel::testing::read_text(log_file()).find(line, logged) != std::string::npos;
  }

  // A window (of the build's program, or of `program`), once it has claimed the data folder and started.
  std::unique_ptr<StartedProgram> open_window(Permissions permissions = Permissions::as_the_test,
                                              const std::string& program = "vantrel") {
    auto window = std::make_unique<StartedProgram>(program, std::vector<std::string>{}, permissions);
    EXPECT_NE(wait_for_start(window->pid()), std::string::npos)
        << vantrel::testing::read_text(log_file()) << window->output();
    return window;
  }

  // A folder of the test's own that only its user may enter, as a session's runtime folder is.
  static std::string private_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  ScratchFolder home_;
  vantrel::testing::FakePlatform fake_;
  vantrel::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", private_folder(home_.path() / "runtime")};
  vantrel::testing::ScopedEnv state_{"XDG_STATE_HOME", (home_.path() / "state").string()};
  vantrel::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  vantrel::testing::ScopedEnv app_{"TARNWICK_APP_API_URL", fake_.base_url()};
  vantrel::testing::ScopedEnv crm_{"TARNWICK_CRM_URL", fake_.base_url()};
  std::optional<vantrel::testing::ScopedEnv> data_home_;
  std::filesystem::path data_folder_;
};

}  // namespace vantrel::platform::testing
