#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "features/phone/store.hpp"
#include "phone_fixture.hpp"

namespace vantrel::features::phone::testing {
namespace {

constexpr const char* kProfile =
    R"({"profile":{"user":"u1","domain":"sip.example","authUser":"a@b","password":"p w"},"line":"+1234567"})";

Enrollment enabled_enrollment(const std::string& owner) {
  Enrollment e = new_enrollment(owner, "L1", "managed");
  e.enabled = true;
  EXPECT_TRUE(save_enrollment(e).has_value());
  return e;
}

TEST_F(PhoneTest, ACallFromARecordWindowRaisesMainBeforeItDials) {
  sign_in();
  ASSERT_TRUE(host.create_window({.label = "board-x", .title = "Board"}).has_value());
  ASSERT_TRUE(host.minimize("main").has_value());
  ASSERT_TRUE(host.hide("main").has_value());
  ASSERT_TRUE(host.focus("board-x").has_value());

  Answer a = call("native_phone_call_from_record", R"({"value":"+15551230000"})", "board-x");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("Connect your phone in the main Vantrel window, then call again.")");
  const auto* main = host.window("main");
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(host.window("board-x")->focused);
  EXPECT_EQ(env.events(), (std::vector<std::pair<std::string, Json>>{{"native-phone-open", Json("+15551230000")}}));
  EXPECT_FALSE(phone_running());
  EXPECT_TRUE(env.fake.requests().empty());

  // With the phone connected, the number is dialled.
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  a = call("native_phone_call_from_record", R"({"value":"+15551230000"})", "board-x");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  const auto state = json::parse(call("native_phone_command", R"({"op":"snapshot","value":""})").json).value();
  EXPECT_EQ(state.at("number"), "+15551230000");
  EXPECT_NE(state.at("phase"), "ready");
}

TEST_F(PhoneTest, OneCallingCheckServesCommandsMadeTogetherAndOnlyItsOwner) {
  sign_in();
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  const Enrollment a_enrollment = enabled_enrollment(owner());
  env.fake.on("POST", "/v1/phone/computers/check")
      .reply(200, R"({"data":true})")
      .times(3)
      .reply(200, R"({"data":"yes"})");
  const auto checks = [&] { return env.fake.count("POST", "/v1/phone/computers/check"); };

  ASSERT_TRUE(call("native_phone_command", R"({"op":"call","value":"+15551230000"})").ok);
  EXPECT_EQ(checks(), 1u);

  // A stale lease and five keypad presses at once: one renewal, and every press answered.
  now += std::chrono::seconds(60);
  const auto answers =
      call_together("native_phone_command", std::vector<std::string>(5, R"({"op":"digit","value":"5"})"));
  for (const auto& a : answers) EXPECT_NE(a.json, "no answer");
  EXPECT_EQ(checks(), 2u);

  // Another member of the workspace on this computer: the first one's lease does not count for them.
  env.state->lock()->app_identity = shell::AppIdentity{7, 10};
  const Enrollment b_enrollment = enabled_enrollment(owner(7, 10));
  EXPECT_EQ(call("native_phone_command", R"({"op":"mute","value":""})").json,
            R"("The workspace changed. Reconnect its phone device.")");
  ASSERT_EQ(checks(), 3u);
  EXPECT_EQ(json::parse(env.fake.last_request()->body)->at("installation"), b_enrollment.installation);
  EXPECT_FALSE(phone_running());

  // An answer that is not a boolean ends the phone, as a refusal does.
  env.state->lock()->app_identity = shell::AppIdentity{7, 9};
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  now += std::chrono::seconds(60);
  const Answer a = call("native_phone_command", R"({"op":"mute","value":""})");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.json.starts_with(R"("unexpected response shape: )")) << a.json;
  EXPECT_EQ(json::parse(env.fake.last_request()->body)->at("installation"), a_enrollment.installation);
  EXPECT_FALSE(phone_running());
}

TEST_F(PhoneTest, ActivationRefusalsStartNoPhone) {
  sign_in();
  const std::string good = R"({"data":{"profile":{"user":"u1","domain":"sip.example","authUser":"a","password":"p"},)";
  struct Case {
    const char* line_id;
    int status;
    std::string body;
    bool switch_identity;  // the signed-in member changes while the platform answers
    const char* error;
  };
  const Case cases[] = {
      {"L1", 200, good + R"("line":"15551230000"}})", false,
       "Unsupported phone command or number. Use an international number beginning with +."},
      {"L2", 200, good + R"("line":"+15551230000"}})", true, "The signed-in workspace changed."},
      {"L3", 403, R"({"error":{"message":"This line is not assigned to you."}})", false,
       "This line is not assigned to you."},
  };
  for (const auto& c : cases) {
    env.state->lock()->app_identity = shell::AppIdentity{7, 9};
    env.fake.on("POST", "/v1/phone/computers/activate").handle([&](const vantrel::testing::RecordedRequest&) {
      if (c.switch_identity) env.state->lock()->app_identity = shell::AppIdentity{7, 11};
      vantrel::testing::FakeReply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    const Answer a = call("native_phone_activate", R"({"lineId":")" + std::string(c.line_id) + R"(","source":"managed"})");
    EXPECT_EQ(a.json, json::write(Json(c.error))) << c.line_id;
    EXPECT_FALSE(phone_running()) << c.line_id;
    // The computer's registration for the line is kept, not enabled.
    auto stored = read_enrollment(owner(), line_key(owner(), "managed", c.line_id));
    ASSERT_TRUE(stored && *stored) << c.line_id;
    EXPECT_FALSE((*stored)->enabled) << c.line_id;
  }
  EXPECT_EQ(env.fake.count("POST", "/v1/phone/computers/activate"), 3u);
}

}  // namespace
}  // namespace vantrel::features::phone::testing
