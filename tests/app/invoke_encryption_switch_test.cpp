// The runner ended while it switches local encryption on: the CRM sign-in's token is on its way from
// its file into a keyring that takes the write and never answers it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_programs.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/keyring_bus.hpp"
#include "support/rotating_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::RotatingSessions;
using Exchange = RotatingSessions::Exchange;

// A home of the test's own, the platform's services faked, and the log where the test reads it.
class InvokeEncryptionSwitch : public ::testing::Test {
 protected:
  // A data folder of that name in the home, named by XDG_DATA_HOME while `data` lives, with a CRM session
  // signed in with the platform's current token, in its file.
  fs::path crm_session_in_its_file(const std::string& name, const RotatingSessions& platform,
                                   std::optional<testing::ScopedEnv>& data) {
    data.emplace("XDG_DATA_HOME", (home_.path() / name).string());
    const fs::path folder = home_.path() / name / platform::testing::kIdentifier;
    fs::create_directories(folder);
    std::ofstream(folder / "device-token") << "local-session";
    std::ofstream(folder / "refresh-token") << platform.crm_token();
    return folder;
  }

  platform::testing::ScratchFolder home_;
  testing::FakePlatform fake_;
  testing::ScopedEnv state_{"XDG_STATE_HOME", (home_.path() / "state").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path() / "config").string()};
  testing::ScopedEnv app_{"TARNWICK_APP_API_URL", fake_.base_url()};
  testing::ScopedEnv crm_{"TARNWICK_CRM_URL", fake_.base_url()};
  const fs::path log_ = home_.path() / "state" / platform::testing::kIdentifier / "logs" / "vantrel.log";
};

// A signed-in CRM session in its file; the runner switches local encryption on beside a keyring that
// answers whether it is there and never a write. Once the record says the token is going to the keyring,
// the runner is told to end: told once (SIGTERM), its end waits for the switch, which keeps the token in
// its file; killed outright, the switch never ends, and the next start finds the record naming a keyring
// that holds no entry while the file holds the token, and takes the file. Either way the next start, on
// a keyring that answers, is signed in with the newest token.
TEST_F(InvokeEncryptionSwitch, ASwitchCutShortLeavesTheSessionWhereTheNextStartFindsIt) {
  if (std::string missing; !testing::KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {
      {"SIGTERM: the end waits for the switch", SIGTERM},
      {"SIGKILL: the next start takes the file", SIGKILL},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotatingSessions platform(fake_);
    std::optional<testing::ScopedEnv> data;
    const fs::path folder = crm_session_in_its_file("data-" + std::to_string(++made), platform, data);
    {
      testing::KeyringBus bus(testing::KeyringBus::Provider::none);
      ASSERT_TRUE(bus.running()) << bus.problem();
      testing::SilentSecretService keyring(bus.address(), testing::SilentSecretService::Probe::answered);
      ASSERT_TRUE(keyring.registered());
      testing::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
      const size_t logged = read_text(log_).size();
      platform::testing::StartedProgram runner(
          "vantrel-invoke", {"update_settings", R"({"settings":{"encryptLocalData":true}})"});
      ASSERT_TRUE(testing::wait_until([&] {
        return read_text(folder / "session-secrets.json").find("\"keyring\"") != std::string::npos ||
               !runner.running();
      }));
      ASSERT_TRUE(runner.running()) << runner.output() << read_text(log_);
      ASSERT_EQ(::kill(runner.pid(), c.signal), 0);
      (void)runner.end();
      EXPECT_FALSE(runner.running()) << runner.output();
      if (c.signal == SIGTERM) {
        EXPECT_NE(read_text(log_).find("for the session's tokens to be saved", logged), std::string::npos)
            << read_text(log_);
      }
    }
    std::unique_ptr<testing::ScopedEnv> on_bus;
    auto answering = testing::use_unlocked_keyring(on_bus);
    ASSERT_TRUE(answering);
    EXPECT_TRUE(testing::next_start_is_signed_in()) << read_text(log_);
    EXPECT_EQ(read_text(folder / "refresh-token"), platform.crm_token()) << read_text(log_);
    EXPECT_EQ(platform.refused(Exchange::crm_renewal), 0) << read_text(log_);
  }
}

// A runner switches local encryption on beside a keyring that stores the CRM sign-in's token 3 s after
// it is asked to, and answers every other call at once. Another runner signs out meanwhile: it lists the
// session's entry as ended and finds nothing to delete yet. The keyring then stores the token, and
// answers the switch: no start after finds it there, nor any entry of the ended session.
TEST_F(InvokeEncryptionSwitch, ASignOutWhileTheKeyringStoresLateLeavesNoTokenThere) {
  if (std::string missing; !testing::KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  RotatingSessions platform(fake_);
  std::optional<testing::ScopedEnv> data;
  const fs::path folder = crm_session_in_its_file("data", platform, data);
  {
    platform::testing::StartedProgram first("vantrel-invoke", {"get_state"});
    ASSERT_EQ(first.end(), 0) << first.output() << read_text(log_);
  }
  const std::string record = read_text(folder / "session-secrets.json");
  const auto named = record.find(R"("session":")");
  ASSERT_NE(named, std::string::npos) << record;
  const std::string session = record.substr(named + 11, record.find('"', named + 11) - named - 11);

  testing::KeyringBus keyring;
  ASSERT_TRUE(keyring.running()) << keyring.problem();
  ASSERT_TRUE(keyring.unlock());
  testing::KeyringBus bus(testing::KeyringBus::Provider::none);
  ASSERT_TRUE(bus.running()) << bus.problem();
  testing::LateSecretService late(bus.address(), keyring.address(), std::chrono::seconds(3));
  ASSERT_TRUE(late.registered());
  late.hold_writes();
  testing::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  platform::testing::StartedProgram switching(
      "vantrel-invoke", {"update_settings", R"({"settings":{"encryptLocalData":true}})"});
  ASSERT_TRUE(late.wait_until_a_write_is_held()) << switching.output() << read_text(log_);
  platform::testing::StartedProgram signing_out("vantrel-invoke", {"sign_out"});
  // The sign-out has deleted what it listed: the record names the session no longer.
  EXPECT_TRUE(testing::wait_until([&] {
    const std::string now = read_text(folder / "session-secrets.json");
    return !now.empty() && now.find(session) == std::string::npos;
  })) << read_text(log_);
  ASSERT_TRUE(late.let_writes_go());
  EXPECT_EQ(switching.end(), 0) << switching.output() << read_text(log_);
  EXPECT_EQ(signing_out.end(), 0) << signing_out.output() << read_text(log_);

  platform::testing::StartedProgram next("vantrel-invoke", {"get_state"});
  EXPECT_EQ(next.end(), 0) << next.output();
  EXPECT_NE(next.output().find(R"("signedIn":false)"), std::string::npos) << next.output();
  std::vector<std::string> secrets;
  ASSERT_TRUE(keyring.secrets_of({{"service", platform::testing::kIdentifier}}, secrets));
  EXPECT_EQ(secrets, std::vector<std::string>{}) << read_text(folder / "session-secrets.json") << "\n"
                                                 << read_text(log_);
}

}  // namespace
}  // namespace vantrel
