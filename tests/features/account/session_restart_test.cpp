/*
 * Runs the command-line program as separate processes against a fake HTTP platform and checks exit
 * codes, printed output and recorded requests. Two runs share nothing but the data folder and the
 * environment, so whatever the second knows of the first must have come from disk. The service
 * address reaches the child through an environment variable, which has to be set before the
 * process starts and is unset after the run so that it does not leak into later tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>

#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke_process.hpp"

namespace vantrel::features::account::testing {
namespace {

using vantrel::testing::ProcessRun;
ProcessRun invoke_process(const std::string& args) { return vantrel::testing::run_invoke(args); }

// A password sign-in in one process, then a request in the next: the session comes back from the
// data folder, and the new process renews the access token with the last refresh token it was given.
TEST(SessionRestart, ASignedInSessionSurvivesANewProcess) {
  vantrel::testing::FakePlatform fake;
  platform::testing::ScratchFolder folder;
  std::atomic<int> refreshes{0};
  fake.on("POST", "/v1/auth/signin")
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  // Numbers each pair it hands out, a1 and r1 first, so a token seen later tells which renewal
  // issued it.
  fake.on("POST", "/v1/auth/refresh").handle([&refreshes](const vantrel::testing::RecordedRequest&) {
    const int n = ++refreshes;
    return vantrel::testing::FakeReply{200, R"({"accessToken":"a)" + std::to_string(n) +
                                                R"(","refreshToken":"r)" + std::to_string(n) +
                                                R"(","expiresIn":3600})"};
  });
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
  setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
  const std::string data = "--data-dir '" + folder.path().string() + "' ";

  const ProcessRun signed_in = invoke_process(data + R"(sign_in '{"email":"ann@x.test","password":"pw"}')");
  EXPECT_EQ(signed_in.exit_code, 0);
  EXPECT_EQ(signed_in.out, "null\n");

  // The counter is read between the two processes, so it names the last refresh token the first
  // one was given. If sign-in made no renewal it is 0, which matches r0 from the sign-in answer.
  fake.clear_requests();
  const int before = refreshes.load();
  const ProcessRun me = invoke_process(data + "app_me");
  unsetenv("TARNWICK_APP_API_URL");
  EXPECT_EQ(me.exit_code, 0) << me.out;
  // The fake sends workspace_id first; the printed object has its keys in alphabetical order.
  EXPECT_EQ(me.out, "{\"data\":{\"member_id\":2,\"workspace_id\":1}}\n");

  const auto requests = fake.requests();
  // A lower bound, since other requests may fall between the renewal and the final /v1/me; the
  // assertion also guards the indexing below.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/auth/refresh");
  EXPECT_EQ(requests[0].body, R"({"refreshToken":"r)" + std::to_string(before) + R"("})");
  EXPECT_EQ(requests.back().path, "/v1/me");
  EXPECT_EQ(requests.back().headers.find("Authorization").value_or(""),
            "Bearer a" + std::to_string(refreshes.load()));
}

// A sign-in answers null whatever its outcome; through the runner a failed one exits 1 and, after the
// snapshot that carries it, writes its sentence on standard error.
TEST(SessionRestart, AFailedSignInThroughTheRunnerExits1WithItsSentence) {
  struct Case {
    int status;
    const char* body;
    const char* sentence;
  };
  const Case cases[] = {
      {401, R"({"error":{"message":"Wrong e-mail or password."}})", "Wrong e-mail or password."},
      {200, R"({"accessToken":"","refreshToken":"r0","expiresIn":3600})",
       "The service answered without a session — try again."},
  };
  for (const Case& c : cases) {
    vantrel::testing::FakePlatform fake;
    platform::testing::ScratchFolder folder;
    fake.on("POST", "/v1/auth/signin").reply(c.status, c.body);
    setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
    const ProcessRun run = invoke_process("--data-dir '" + folder.path().string() +
                                          R"(' sign_in '{"email":"ann@x.test","password":"pw"}')");
    unsetenv("TARNWICK_APP_API_URL");
    EXPECT_EQ(run.exit_code, 1) << c.sentence;
    EXPECT_EQ(run.out, "null\n");
    // The leading newline makes the sentence a whole line of its own, so it also demands that
    // something was written before it.
    const std::string last_line = "\n" + std::string(c.sentence) + "\n";
    ASSERT_GE(run.err.size(), last_line.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - last_line.size()), last_line) << run.err;
    // The match needs authError and busy to be the last two fields of the snapshot, in that order.
    EXPECT_NE(run.err.find(R"("authError":")" + std::string(c.sentence) + R"(","busy":false})"), std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace vantrel::features::account::testing
