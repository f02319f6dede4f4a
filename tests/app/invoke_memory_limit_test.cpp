// A runner short of memory (`ulimit -v`) answers whole or says in one sentence that it could not; it
// never ends by a signal, and an answer cut short is never reported as success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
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

}  // namespace
