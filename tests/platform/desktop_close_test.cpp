// The window's close, as the real program makes it under Xvfb: told to end while it renews the
// session's tokens, it waits for the renewal to be saved, within its bound, and a second end signal
// ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/desktop_programs.hpp"
#include "support/child_processes.hpp"
#include "support/wait.hpp"

namespace vantrel::platform {
namespace {

using testing::OneDesktopPerDataFolder;
using vantrel::testing::read_text;
using vantrel::testing::signal_is;
using vantrel::testing::SignalAction;

using DesktopClose = OneDesktopPerDataFolder;

// A signed-in window renews its session at start; the platform answers the renewal late, and the
// window is told to end (SIGTERM) once the renewal has reached it. Ending once, the window waits for
// the renewed token and saves it, so that the next start signs in with it (the platform may have
// retired the one before). Told to end a second time while it waits, it ends at once, the token it
// held before left whole.
TEST_F(DesktopClose, ARenewalUnderWayIsSavedUnlessTheWindowIsToldToEndAgain) {
  struct Case {
    const char* name;
    bool ended_again;    // a second SIGTERM while the window waits
    const char* stored;  // app-refresh-token afterwards
  };
  const Case cases[] = {
      {"told to end once", false, "r1"},
      {"told to end again while it waits", true, "r0"},
  };
  const std::string waits = "closing: waiting";
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_signed_in_folder(++made, "app-refresh-token", "r0");
    // Shared with the fake's thread, which may still be answering when the round ends.
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    const size_t logged = read_text(log_file()).size();
    // The renewal is answered once the window waits for it at its close, or only once it has ended.
    fake_.on("POST", "/v1/auth/refresh")
        .handle([ended, log = log_file(), logged, waits,
                 answer_when_waiting = !c.ended_again](const vantrel::testing::RecordedRequest&) {
          vantrel::testing::wait_until([&] {
            return ended->load() ||
                   (answer_when_waiting && read_text(log).find(waits, logged) != std::string::npos);
          });
          vantrel::testing::FakeReply reply;
          reply.body = R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})";
          return reply;
        });
    fake_.on("GET", "/v1/me")
        .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
    fake_.clear_requests();

    auto window = open_window();
    const pid_t pid = window->pid();
    ASSERT_TRUE(fake_.wait_for_count("POST", "/v1/auth/refresh", 1)) << read_text(log_file());
    ASSERT_TRUE(vantrel::testing::wait_until([&] { return signal_is(pid, SIGTERM, SignalAction::caught); }));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    if (c.ended_again) {
      ASSERT_NE(vantrel::testing::wait_for_text(log_file(), waits, logged), std::string::npos)
          << read_text(log_file()) << window->output();
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
    }
    (void)window->end();
    *ended = true;
    EXPECT_FALSE(window->running()) << window->output();
    EXPECT_EQ(read_text(data_folder_ / "app-refresh-token"), c.stored) << read_text(log_file());
    EXPECT_EQ(fake_.count("POST", "/v1/auth/refresh"), 1u);
  }
}

}  // namespace
}  // namespace vantrel::platform
