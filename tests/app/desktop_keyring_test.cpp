// The window program beside a keyring that answers whether it is there and then nothing more: the
// page's calls are answered, and the program ends when told to without waiting for the keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "platform/child_process.hpp"
#include "platform/folders.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/scratch_folder.hpp"
#include "support/keyring_bus.hpp"
#include "support/page_driven_program.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

namespace vantrel::shell {
namespace {

// The window program as it runs; once its page has loaded, the page signs out, and the program prints
// "answered {json}" when the sign-out is answered.
TEST(DesktopKeyringChild, DISABLED_TheProgram) {
  vantrel::testing::run_program_whose_page_calls("sign_out", "{}", [](const std::string& json) {
    std::printf("answered %s\n", json.c_str());
    std::fflush(stdout);
  });
}

TEST(DesktopKeyring, ASignOutAndAnEndDoNotWaitForASilentKeyring) {
  if (!vantrel::testing::Xvfb::instance().running())
    GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  if (std::string missing; !vantrel::testing::KeyringBus::available(&missing)) GTEST_SKIP() << missing;
  vantrel::testing::KeyringBus bus(vantrel::testing::KeyringBus::Provider::none);
  ASSERT_TRUE(bus.running()) << bus.problem();
  vantrel::testing::SilentSecretService keyring(bus.address(),
                                                vantrel::testing::SilentSecretService::Probe::answered);
  ASSERT_TRUE(keyring.registered());

  platform::testing::ScratchFolder home;
  vantrel::testing::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  vantrel::testing::ScopedEnv state("XDG_STATE_HOME", (home.path() / "state").string());
  vantrel::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
  vantrel::testing::ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // A CRM session whose token the keyring keeps: the restore asks the keyring, which never answers.
  const auto folder = home.path() / "data" / "com.tarnwick.vantrel";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << R"({"encryptLocalData":true})";
  std::ofstream(folder / "device-token") << "local-session";

  std::promise<std::string> answered;
  std::once_flag once;
  auto program = platform::ChildProcess::start_with(
      platform::current_executable().value(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=DesktopKeyringChild.DISABLED_TheProgram"},
      {.discard_stderr = true}, [&](std::string_view line) {
        if (line.starts_with("answered "))
          std::call_once(once, [&] { answered.set_value(std::string(line.substr(9))); });
      });
  ASSERT_TRUE(program) << program.error().message;
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready)
      << "the sign-out was never answered";
  EXPECT_EQ(answer.get(), "null");

  ASSERT_EQ(::kill((*program)->pid(), SIGTERM), 0);
  ASSERT_TRUE(vantrel::testing::wait_until([&] { return (*program)->exited(); }))
      << "the program did not end";
  EXPECT_EQ((*program)->wait().code, std::optional<int>(0));
  // The restore may still be waiting for the keyring when the program is told to end, which cuts it
  // off before it logs why it gave up: the log is not asked for that line. The sign-out is recorded
  // and its session's marker gone.
  EXPECT_TRUE(std::filesystem::exists(folder / "session-secrets.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "device-token"));
}

}  // namespace
}  // namespace vantrel::shell
