// The headless runner streams: each message of the channel on standard error as "channel N PAYLOAD",
// in order, and the command's answer on standard output when the stream is over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke_process.hpp"
#include "test_paths.hpp"

namespace vantrel::features::assistant {
namespace {

// Runs the built program twice on one data folder against one fake platform. The first run signs
// in and leaves its session in the folder, and the second finds it there and streams until the
// platform finishes the body. The whole stream is queued beforehand, because each run is waited
// for before its output is checked.
TEST(LiveChangesProcess, PrintsEachChannelMessageOnStandardError) {
  if (!std::filesystem::exists(VANTREL_BINARY_DIR "/vantrel-invoke")) GTEST_SKIP() << "vantrel-invoke is not built";
  vantrel::testing::FakePlatform fake;
  platform::testing::ScratchFolder folder;
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
  auto live = std::make_shared<vantrel::testing::FakeStream>();
  fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream");
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  // The ping shares a piece with the second event. It must add no channel line, which the last
  // search below checks.
  live->push("data: {\"tables\":[\"rows\",\"boards\"]}\n\n: ping\n\n");
  live->finish();
  setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
  // Both runs get the same folder, otherwise the second would have no session to stream with.
  const std::string data = "--data-dir '" + folder.path().string() + "' ";

  const auto signed_in = vantrel::testing::run_invoke(data + R"(sign_in '{"email":"ann@x.test","password":"pw"}')");
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;

  const auto streamed = vantrel::testing::run_invoke(data + R"(live_changes '{"onEvent":"__CHANNEL__:7"}')");
  unsetenv("TARNWICK_APP_API_URL");
  EXPECT_EQ(streamed.exit_code, 0) << streamed.err;
  EXPECT_EQ(streamed.out, "null\n");
  const std::string first = "channel 7 {\"kind\":\"tables\",\"tables\":[\"deals\"]}\n";
  const std::string second = "channel 7 {\"kind\":\"tables\",\"tables\":[\"rows\",\"boards\"]}\n";
  const auto at_first = streamed.err.find(first);
  // Stops the test here on a miss, since the position is used in the sums below.
  ASSERT_NE(at_first, std::string::npos) << streamed.err;
  // The second line has to start exactly where the first one ends, so nothing else may be printed
  // between them.
  EXPECT_EQ(streamed.err.find(second), at_first + first.size()) << streamed.err;
  EXPECT_EQ(streamed.err.find("channel 7", at_first + first.size() + second.size()), std::string::npos);
  ASSERT_EQ(fake.count("GET", "/v1/live"), 1u);
  for (const auto& request : fake.requests()) {
    if (request.path == "/v1/live") {
      // The sign-in handed out a0 and only the refresh answer carries a1, so the streaming run
      // refreshed the session before it opened the stream.
      EXPECT_EQ(request.headers.find("Authorization").value_or(""), "Bearer a1");
    }
  }
}

}  // namespace
}  // namespace vantrel::features::assistant
