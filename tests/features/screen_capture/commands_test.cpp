/*
 * Runs the two screen-capture commands by name through a command table against a scripted server,
 * checking that answers are handed back unchanged and that refused minutes or a signed-out session
 * lead to no request.
 */
#include <gtest/gtest.h>

#include "features/screen_capture/commands.hpp"
#include "support/invoke.hpp"
#include "support/refusals.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::screen_capture {
namespace {

class ScreenCaptureRoutes : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(table); }
  vantrel::testing::Answer call(const char* name, const char* payload = "{}") {
    return vantrel::testing::invoke(table, env.app, name, std::string(payload));
  }
  vantrel::testing::SignedInApp env;
  shell::CommandTable table;
};

TEST_F(ScreenCaptureRoutes, PassTheAnswerOnWhole) {
  env.sign_in("access", "refresh");
  // The extra x beside data must survive: the answer is handed on with its envelope, not reduced
  // to data.
  env.fake.on("GET", "/v1/me/screen-capture").reply(200, R"({"data":{"allowed":false},"x":1})");
  env.fake.on("POST", "/v1/me/screen-capture/allow").reply(200, R"({"data":{"allowed":true}})");
  EXPECT_EQ(call("app_screen_capture").json, R"({"data":{"allowed":false},"x":1})");
  EXPECT_EQ(call("app_allow_screen_capture", R"({"minutes":30})").json, R"({"data":{"allowed":true}})");
  // The last request is the allow call, so the minutes and the bearer token below are checked on
  // the POST.
  const auto sent = env.fake.last_request().value();
  EXPECT_EQ(sent.body, R"({"minutes":30})");
  EXPECT_EQ(sent.headers.find("Authorization"), "Bearer access");
}

TEST_F(ScreenCaptureRoutes, RefusedMinutesSendNothing) {
  // Signing in first rules out a missing session as the reason nothing is sent.
  env.sign_in("access", "refresh");
  const vantrel::testing::Refusal cases[] = {
      {"app_allow_screen_capture", R"({"minutes":-1})"},
      {"app_allow_screen_capture", R"({"minutes":1.5})"},
      {"app_allow_screen_capture", "{}"},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, cases);
}

TEST_F(ScreenCaptureRoutes, SignedOutGetsTheClientsSentence) {
  const auto answer = call("app_screen_capture");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(env.fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::screen_capture
