// Saves of the session's tokens and a restart's wait for them: the wait holds every save back that
// would begin after it, until the restart is made or given up; saves under way go on, and so do the
// parts of them that count as saves of their own.
#include "shell/saves_in_flight.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "support/child_processes.hpp"
#include "support/wait.hpp"

namespace vantrel::shell {
namespace {

// A save on a thread of its own, begun when asked, held until let go.
class SaveOnAThread {
 public:
  explicit SaveOnAThread(std::atomic<bool>& begin_nested) : begin_nested_(begin_nested) {
    thread_ = std::thread([this] {
      tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
      const SaveInFlight saving;
      began_ = true;
      vantrel::testing::wait_until([&] { return begin_nested_.load() || let_go_.load(); });
      if (begin_nested_) {
        const SaveInFlight nested;
        nested_began_ = true;
        vantrel::testing::wait_until([&] { return let_go_.load(); });
      }
    });
    vantrel::testing::wait_until([&] { return tid_.load() != 0; });
  }
  ~SaveOnAThread() {
    let_go_ = true;
    thread_.join();
  }

  bool began() const { return began_; }
  bool nested_began() const { return nested_began_; }
  // Whether it has begun, or sleeps before it could.
  bool began_or_waits() const {
    return began_ || vantrel::testing::state_in("/proc/self/task/" + std::to_string(tid_) + "/stat") == 'S';
  }
  void let_go() { let_go_ = true; }

 private:
  std::atomic<bool>& begin_nested_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> began_{false};
  std::atomic<bool> nested_began_{false};
  std::atomic<bool> let_go_{false};
  std::thread thread_;
};

TEST(SavesInFlight, NoneBeginsOnceARestartsWaitHasBegun) {
  std::atomic<bool> nested{false};
  std::atomic<bool> none{false};
  SaveOnAThread under_way(nested);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return under_way.began(); }));

  std::optional<SavesHeldBack> restarting(std::in_place);
  std::atomic<bool> waited{false};
  std::thread restart([&] {
    wait_for_saves_before("restarting");
    waited = true;
  });
  SaveOnAThread renewal(none);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return renewal.began_or_waits(); }));
  EXPECT_FALSE(renewal.began()) << "a save began after the restart's wait had begun";

  // The save under way goes on, its own parts included, and the wait ends with it.
  nested = true;
  EXPECT_TRUE(vantrel::testing::wait_until([&] { return under_way.nested_began(); }));
  under_way.let_go();
  restart.join();
  EXPECT_TRUE(waited);
  EXPECT_FALSE(renewal.began()) << "a save began before the exec";

  // The restart given up, the save held back begins.
  restarting.reset();
  EXPECT_TRUE(vantrel::testing::wait_until([&] { return renewal.began(); }));
}

}  // namespace
}  // namespace vantrel::shell
