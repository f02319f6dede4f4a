// A runner short of memory (`ulimit -v`) answers whole or says in one sentence that it could not; it
// never ends by a signal, and an answer cut short is never reported as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "platform/scratch_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/full_pipe.hpp"
#include "support/limited_invoke.hpp"

namespace {

// About 17 MB of rows, written back with sorted keys.
std::string large_answer() {
  std::string body = "{\"data\":[";
  for (int i = 0; i < 80'000; ++i) {
    body += (i ? "," : "") + std::string(R"({"z":")") + std::string(i % 300, 'x') + R"(\n","id":)" +
            std::to_string(i) + R"(,"cells":{"b":[1.5,null],"a":"\u00e9\u0001"}})";
  }
  body += "]}";
  return body;
}

TEST(InvokeUnderAMemoryLimit, AnswersWholeOrSaysOneSentenceNeverASignal) {
  vantrel::testing::FakePlatform fake;
  const std::string body = large_answer();
  ASSERT_GT(body.size(), 16'000'000u);
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/forms/7/public-link").reply(200, body);
  const std::vector<std::string> environment = {"TARNWICK_APP_API_URL=" + fake.base_url()};
  vantrel::platform::testing::ScratchFolder home;
  const auto signed_in = vantrel::testing::run_invoke_limited(
      {}, home.path(), {"sign_in", R"({"email":"ann@x.test","password":"pw"})"}, environment);
  if (!signed_in) GTEST_SKIP() << "the runner cannot be run under a process limit here";
  ASSERT_EQ(signed_in->exit_code, 0) << signed_in->err;
  const auto state = vantrel::testing::run_invoke_limited({}, home.path(), {"get_state"}, environment);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->exit_code, 0) << state->err;

  struct Command {
    std::vector<std::string> arguments;
    std::string whole;
  };
  const Command commands[] = {
      {{"get_state"}, state->out},
      {{"app_form_public_link", R"({"id":"7"})"}, vantrel::json::write(*vantrel::json::parse(body)) + "\n"},
  };
  for (const rlim_t mebibytes : {128, 192, 256, 320, 384, 512}) {
    for (const Command& command : commands) {
      const auto run = vantrel::testing::run_invoke_limited({.memory = mebibytes << 20}, home.path(),
                                                            command.arguments, environment);
      ASSERT_TRUE(run);
      const std::string what = command.arguments[0] + " in " + std::to_string(mebibytes) + " MiB";
      EXPECT_TRUE(vantrel::testing::ended_as_promised(*run)) << what;
      // An answer cut short is never given with exit 0.
      if (run->exit_code == 0) {
        EXPECT_TRUE(run->out == command.whole) << what << ": " << run->out.substr(0, 200);
      }
    }
  }
}

// Below the limits a command needs, the libraries' own set-up, before `main`, is what meets it first
// (GLib allocates in its constructor and ends the process by a signal when refused): the runner says
// so in its sentence there too. Lower still, the system's loader cannot map the runner's libraries.
TEST(InvokeUnderAMemoryLimit, TheLibrariesSetUpEndsInASentenceNeverASignal) {
  for (rlim_t mebibytes = 80; mebibytes <= 112; mebibytes += 4) {
    vantrel::platform::testing::ScratchFolder home;
    const auto run =
        vantrel::testing::run_invoke_limited({.memory = mebibytes << 20, .seconds = 60}, home.path(), {"get_state"});
    if (!run) GTEST_SKIP() << "the runner cannot be run under a process limit here";
    EXPECT_TRUE(vantrel::testing::ended_as_promised(*run)) << mebibytes << " MiB";
  }
}

// A session bus that is named but not there: the credential store probes it through GLib, on threads
// of GLib's own, while the command runs. Wherever memory runs out, on whichever thread, the runner
// says so in its sentence.
const std::string kStaleBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus";

TEST(InvokeUnderAMemoryLimit, AStaleSessionBusNeverEndsItByASignal) {
  std::vector<rlim_t> limits;
  for (rlim_t mebibytes = 128; mebibytes <= 512; mebibytes += 16) limits.push_back(mebibytes);
  const std::vector<std::string> commands = {"get_state", "app_list_connections"};
  // Runs side by side, as a loaded machine has them: which thread meets the limit first varies.
  std::atomic<size_t> next{0};
  std::atomic<bool> skipped{false};
  std::vector<std::string> failures(limits.size() * commands.size());
  std::vector<std::thread> runners;
  for (int r = 0; r < 4; ++r) {
    runners.emplace_back([&] {
      for (size_t i; (i = next++) < failures.size();) {
        const rlim_t mebibytes = limits[i / commands.size()];
        const std::string& command = commands[i % commands.size()];
        vantrel::platform::testing::ScratchFolder home;
        const auto run = vantrel::testing::run_invoke_limited({.memory = mebibytes << 20, .seconds = 60},
                                                              home.path(), {command}, {kStaleBus});
        if (!run) {
          skipped = true;
          continue;
        }
        if (const auto promised = vantrel::testing::ended_as_promised(*run); !promised)
          failures[i] = command + " in " + std::to_string(mebibytes) + " MiB: " + promised.message();
      }
    });
  }
  for (auto& runner : runners) runner.join();
  if (skipped) GTEST_SKIP() << "the runner cannot be run under a process limit here";
  for (const auto& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
}

// Out of memory, the runner's last sentence waits for a standard error that takes nothing only within
// a bound: the runner ends.
TEST(InvokeUnderAMemoryLimit, OutOfMemoryEndsBehindAFullStandardError) {
  vantrel::platform::testing::ScratchFolder home;
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const vantrel::platform::UniqueFd reading(err[0]), writing(err[1]);
  ASSERT_TRUE(vantrel::testing::fill_pipe(writing.get()));
  const auto run =
      vantrel::testing::run_invoke_limited({.memory = rlim_t{192} << 20, .seconds = 60}, home.path(),
                                           {"get_state"}, {kStaleBus}, {.fd = writing.get()});
  if (!run) GTEST_SKIP() << "the runner cannot be run under a process limit here";
  // Ended by itself, not by the alarm.
  EXPECT_TRUE(run->exit_code == 0 || run->exit_code == 1) << "exit " << run->exit_code;
}

}  // namespace
