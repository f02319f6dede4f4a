// The window's close, as the real program makes it under Xvfb: told to end while it renews the
// session's tokens, it waits for the renewal to be saved, within its bound, and a second end signal
// ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/desktop_programs.hpp"
#include "support/child_processes.hpp"
#include "support/keyring_bus.hpp"
#include "support/rotating_sessions.hpp"
#include "support/wait.hpp"
#include "support/x_server.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ask_to_restart;
using testing::kIdentifier;
using testing::OneDesktopPerDataFolder;
using testing::StartedProgram;
using vantrel::testing::read_text;
using vantrel::testing::signal_is;
using vantrel::testing::SignalAction;

using vantrel::testing::RotatingSessions;
using Exchange = vantrel::testing::RotatingSessions::Exchange;

using DesktopClose = OneDesktopPerDataFolder;

// What the window logs while its end waits for the session's tokens.
constexpr const char* kWaitsForSaves = "for the session's tokens to be saved";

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

// A window whose session is renewed at its start, against a platform that takes no token but the
// current one, is ended or replaced while the renewal waits for the platform's answer: by the close
// with the token in the keyring, by the X server going away (its connection to the window cut), and
// by a restart in place. Each waits for the renewed token to be kept, and the next start is signed in.
class RenewalUnderWay : public OneDesktopPerDataFolder {
 protected:
  // A signed-in app-service session in the test's data folder.
  void app_session() {
    use_data_home(home_.path() / "data");
    fs::create_directories(data_folder_);
    std::ofstream(data_folder_ / "device-token") << "local-session";
    std::ofstream(data_folder_ / "app-refresh-token") << platform_.app_token();
  }

  // A window, once its renewal (of `exchange`) waits for the platform's answer.
  std::unique_ptr<StartedProgram> window_renewing(Exchange exchange) {
    platform_.hold(exchange);
    auto window = open_window();
    EXPECT_TRUE(platform_.wait_until_held(exchange)) << read_text(log_file()) << window->output();
    return window;
  }

  // The window's end has begun, the renewal still held: once it logs `text` after `logged`, or has ended
  // without; whether it did.
  bool waits(StartedProgram& window, size_t logged, const std::string& text = kWaitsForSaves) {
    EXPECT_TRUE(vantrel::testing::wait_until(
        [&] { return !window.running() || read_text(log_file()).find(text, logged) != std::string::npos; }));
    return read_text(log_file()).find(text, logged) != std::string::npos;
  }

  RotatingSessions platform_{fake_};
};

TEST_F(RenewalUnderWay, ACloseKeepsTheRenewedTokenInTheKeyring) {
  if (std::string missing; !vantrel::testing::KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  vantrel::testing::KeyringBus bus;
  ASSERT_TRUE(bus.running()) << bus.problem();
  ASSERT_TRUE(bus.unlock());
  vantrel::testing::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  use_data_home(home_.path() / "data");
  fs::create_directories(data_folder_);
  std::ofstream(data_folder_ / "device-token") << "local-session";
  std::ofstream(data_folder_ / "settings.json") << R"({"encryptLocalData":true})";
  std::ofstream(data_folder_ / "session-secrets.json")
      << R"({"session":"s1","crmRefreshToken":{"in":"keyring","session":"s1"},"ended":[]})";
  ASSERT_TRUE(bus.store_item(
      {{"xdg:schema", "vantrel.Credential"}, {"service", kIdentifier}, {"entry", "crm-refresh-token"}},
      platform_.crm_token()));
  auto window = window_renewing(Exchange::crm_renewal);
  const pid_t pid = window->pid();
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return signal_is(pid, SIGTERM, SignalAction::caught); }));
  const size_t logged = read_text(log_file()).size();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(waits(*window, logged)) << read_text(log_file());
  platform_.let_go(Exchange::crm_renewal);
  EXPECT_EQ(window->end(), 0) << window->output();
  EXPECT_EQ(read_text(log_file()).find("could not keep", logged), std::string::npos) << read_text(log_file());
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
}

TEST_F(RenewalUnderWay, TheXServerGoingAwayKeepsTheRenewedToken) {
  app_session();
  auto window = window_renewing(Exchange::app_renewal);
  const pid_t pid = window->pid();
  const size_t logged = read_text(log_file()).size();
  vantrel::testing::XServer x;
  ASSERT_TRUE(x.open());
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return signal_is(pid, SIGTERM, SignalAction::caught); }));
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return x.cut_off(pid); })) << window->output();
  EXPECT_TRUE(waits(*window, logged, "the display is gone: waiting")) << read_text(log_file());
  // The end signal a logout sends beside does not cut the wait short.
  (void)::kill(pid, SIGTERM);
  platform_.let_go(Exchange::app_renewal);
  EXPECT_TRUE(window->end().has_value()) << window->output();
  EXPECT_EQ(read_text(data_folder_ / "app-refresh-token"), platform_.app_token()) << read_text(log_file());
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
}

TEST_F(RenewalUnderWay, ARestartInPlaceKeepsTheRenewedTokenBeforeItExecs) {
  app_session();
  auto window = window_renewing(Exchange::app_renewal);
  const pid_t pid = window->pid();
  const size_t started = wait_for_start(pid);
  const size_t logged = read_text(log_file()).size();
  ASSERT_TRUE(ask_to_restart(data_folder_));
  // Let go once the restart waits for the renewal, or has made its exec without.
  EXPECT_TRUE(vantrel::testing::wait_until([&] {
    const std::string log = read_text(log_file());
    return log.find(kWaitsForSaves, logged) != std::string::npos ||
           log.find(", process " + std::to_string(pid) + ",", started + 1) != std::string::npos;
  })) << read_text(log_file());
  platform_.let_go(Exchange::app_renewal);
  // The program in its place renews at its start with the token kept, and stays signed in.
  ASSERT_NE(wait_for_start(pid, started + 1), std::string::npos) << read_text(log_file()) << window->output();
  ASSERT_TRUE(vantrel::testing::wait_until([&] {
    return !fs::exists(data_folder_ / "device-token") ||
           (fake_.count("POST", "/v1/auth/refresh") >= 2 &&
            read_text(data_folder_ / "app-refresh-token") == platform_.app_token());
  })) << read_text(log_file());
  EXPECT_TRUE(fs::exists(data_folder_ / "device-token")) << read_text(log_file());
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return signal_is(pid, SIGTERM, SignalAction::caught); }));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(window->end(), 0) << window->output();
  EXPECT_TRUE(vantrel::testing::next_start_is_signed_in()) << read_text(log_file());
}

}  // namespace
}  // namespace vantrel::platform
