/*
 * Exercises the phone commands from the window that asks down to the engine process and the
 * platform. Tests sign in, connect with a fixed profile, send commands through call, and then
 * check the answer, the recorded platform requests and whether a phone is still running. The
 * signed-in identity in the shared state is central: several tests change it between or during
 * calls to show that a phone, a permission check or a platform answer belongs to one member only.
 * Time is moved by hand through now, so a permission expires without waiting.
 */
#include <gtest/gtest.h>

#include "api/app_session.hpp"
#include "core/json/reader.hpp"
#include "features/phone/store.hpp"
#include "phone_fixture.hpp"
#include "shell/run.hpp"

namespace vantrel::features::phone::testing {
namespace {

// Stores an enabled registration for line L1 and returns it, so that a test can compare its
// installation with the one sent to the platform.
Enrollment enabled_enrollment(const std::string& owner) {
  Enrollment e = new_enrollment(owner, "L1", "managed");
  e.enabled = true;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(save_enrollment(e).has_value());
  return e;
}

TEST_F(PhoneTest, ACallFromARecordWindowRaisesMainBeforeItDials) {
  sign_in();
  // Main ends up minimised, hidden and without focus, so each of the three checks on it below
  // needs a real change.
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
  // The number is handed to the main window in a single event, so it is not lost although the call
  // was refused.
  EXPECT_EQ(env.events(),
            (std::vector<std::pair<std::string, Json>>{{"native-phone-open", Json("+15551230000")}}));
  EXPECT_FALSE(phone_running());
  EXPECT_TRUE(env.fake.requests().empty());

  // With the phone connected, the number is dialled.
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  a = call("native_phone_call_from_record", R"({"value":"+15551230000"})", "board-x");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  const auto state =
      json::parse(call("native_phone_command", R"({"op":"snapshot","value":""})").json).value();
  EXPECT_EQ(state.at("number"), "+15551230000");
  // The phase has left "ready", which shows a call under way and not just a stored number.
  EXPECT_NE(state.at("phase"), "ready");
}

TEST_F(PhoneTest, OneCallingCheckServesCommandsMadeTogetherAndOnlyItsOwner) {
  sign_in();
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  const Enrollment a_enrollment = enabled_enrollment(owner());
  // The first three checks are allowed and the fourth gets the string "yes", so the order of the
  // commands below decides which of them meets the bad answer.
  env.fake.on("POST", "/v1/phone/computers/check")
      .reply(200, R"({"data":true})")
      .times(3)
      .reply(200, R"({"data":"yes"})");
  // The record is not cleared in this test, so the counts below are running totals.
  const auto checks = [&] { return env.fake.count("POST", "/v1/phone/computers/check"); };

  ASSERT_TRUE(call("native_phone_command", R"({"op":"call","value":"+15551230000"})").ok);
  EXPECT_EQ(checks(), 1u);

  // A stale lease and five keypad presses at once: one renewal, and every press answered.
  now += std::chrono::seconds(60);
  const auto answers =
      call_together("native_phone_command", std::vector<std::string>(5, R"({"op":"digit","value":"5"})"));
  for (const auto& a : answers) EXPECT_NE(a.json, "no answer");
  // One more than before for five presses: they shared a single renewal.
  EXPECT_EQ(checks(), 2u);

  // Another member of the workspace on this computer: the first one's lease does not count for them.
  env.state->lock()->app_identity = shell::AppIdentity{7, 10};
  const Enrollment b_enrollment = enabled_enrollment(owner(7, 10));
  // The third check is allowed, yet the command fails because the running phone belongs to the
  // first member. It is stopped as well, not left running for someone else.
  EXPECT_EQ(call("native_phone_command", R"({"op":"mute","value":""})").json,
            R"("The workspace changed. Reconnect its phone device.")");
  ASSERT_EQ(checks(), 3u);
  // The check was made with the second member's own registration, not the first one's.
  EXPECT_EQ(json::parse(env.fake.last_request()->body)->at("installation"), b_enrollment.installation);
  EXPECT_FALSE(phone_running());

  // An answer that is not a boolean ends the phone, as a refusal does.
  env.state->lock()->app_identity = shell::AppIdentity{7, 9};
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  now += std::chrono::seconds(60);
  // This is the fourth check, so it receives "yes" where a boolean is needed.
  const Answer a = call("native_phone_command", R"({"op":"mute","value":""})");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.json.starts_with(R"("unexpected response shape: )")) << a.json;
  EXPECT_EQ(json::parse(env.fake.last_request()->body)->at("installation"), a_enrollment.installation);
  EXPECT_FALSE(phone_running());
}

TEST_F(PhoneTest, ActivationRefusalsStartNoPhone) {
  sign_in();
  // Left open on purpose: a row adds the line and the two braces that close data and the whole
  // object.
  const std::string good =
      R"({"data":{"profile":{"user":"u1","domain":"sip.example","authUser":"a","password":"p"},)";
  struct Case {
    const char* line_id;
    int status;
    std::string body;
    bool switch_identity;  // the signed-in member changes while the platform answers
    const char* error;
  };
  // In L1 the platform agrees, but its line has no leading plus and is refused here. L2 is a good
  // answer that arrives after the member changed. L3 passes on the platform's own sentence.
  const Case cases[] = {
      {"L1", 200, good + R"("line":"15551230000"}})", false,
       "Unsupported phone command or number. Use an international number beginning with +."},
      {"L2", 200, good + R"("line":"+15551230000"}})", true, "The signed-in workspace changed."},
      {"L3", 403, R"({"error":{"message":"This line is not assigned to you."}})", false,
       "This line is not assigned to you."},
  };
  for (const auto& c : cases) {
    // The L2 row leaves another member signed in, so every row starts by restoring the identity.
    env.state->lock()->app_identity = shell::AppIdentity{7, 9};
    // The handler runs while the command waits for its reply, so the identity changes after the
    // request was sent and before the answer is used.
    env.fake.on("POST", "/v1/phone/computers/activate").handle([&](const vantrel::testing::RecordedRequest&) {
      if (c.switch_identity) env.state->lock()->app_identity = shell::AppIdentity{7, 11};
      vantrel::testing::FakeReply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    const Answer a =
        call("native_phone_activate", R"({"lineId":")" + std::string(c.line_id) + R"(","source":"managed"})");
    EXPECT_EQ(a.json, json::write(Json(c.error))) << c.line_id;
    EXPECT_FALSE(phone_running()) << c.line_id;
    // The computer's registration for the line is kept, not enabled.
    auto stored = read_enrollment(owner(), line_key(owner(), "managed", c.line_id));
    // Checks that the read worked and that it found an entry, since both are dereferenced next.
    ASSERT_TRUE(stored && *stored) << c.line_id;
    EXPECT_FALSE((*stored)->enabled) << c.line_id;
  }
  EXPECT_EQ(env.fake.count("POST", "/v1/phone/computers/activate"), 3u);
}

TEST_F(PhoneTest, AnAnswerForAnotherMemberIsDropped) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* body;
  };
  // Every body is a well-formed answer to its command, so the changed identity is the only reason
  // to refuse it.
  const Case cases[] = {
      {"native_phone_history", R"({"offset":0})", "GET", "/v1/comms/calls", R"({"calls":[],"total":0})"},
      {"native_phone_lines", "{}", "GET", "/v1/phone/computers/lines", R"({"data":[]})"},
      {"native_phone_voicemails", R"({"line":"+15551234567","cursor":""})", "GET", "/v1/phone/voicemails",
       R"({"data":{"messages":[],"next":""}})"},
      {"native_phone_voicemail_audio", R"({"line":"+15551234567","cursor":"","id":"v1"})", "GET",
       "/v1/phone/voicemails/v1/audio", R"({"data":{"audio":"","contentType":"audio/wav","transcript":""}})"},
  };
  for (const auto& c : cases) {
    // The handler below moves the identity to another workspace, so each row has to sign in again.
    sign_in();
    env.fake.on(c.method, c.path).handle([&](const vantrel::testing::RecordedRequest&) {
      env.state->lock()->app_identity = shell::AppIdentity{8, 9};
      vantrel::testing::FakeReply reply;
      reply.body = c.body;
      return reply;
    });
    const Answer a = call(c.command, c.payload);
    EXPECT_EQ(a.json, R"("The signed-in workspace changed.")") << c.command;
    // The request did go out once; it is the answer that was dropped.
    EXPECT_EQ(env.fake.count(c.method, c.path), 1u) << c.command;
  }
}

TEST_F(PhoneTest, TheEngineReadsProvisioningAsOneExactLine) {
  sign_in();
  // An engine that keeps the first line it is sent beside its CA file and refuses it.
  const auto engine = env.folder / "line-keeper";
  // The script saves its first input line in a file named after its first argument, answers id 1
  // with a refusal, then reads on until its input closes, so it does not exit before the app ends
  // it.
  std::ofstream(engine) << "#!/bin/sh\nhead -n 1 > \"$1.line\"\necho "
                           "'{\"response\":true,\"id\":1,\"ok\":false}'\ncat > /dev/null\n";
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);
  RuntimeOptions options;
  options.files = [&]() -> Result<EngineFiles> { return EngineFiles{engine, ca}; };
  options.watcher_poll = std::chrono::milliseconds(20);
  set_runtime_options(options);

  const Answer a = call("native_phone_connect", kProfile);
  EXPECT_FALSE(a.ok) << a.json;
  // The script writes this file before it answers, so it is complete once the connect call has
  // returned.
  std::ifstream kept(ca.string() + ".line", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string line((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  // Keys come in alphabetical order, an empty proxy is still sent, and a single newline ends the
  // line.
  EXPECT_EQ(
      line,
      R"({"authUser":"a@b","domain":"sip.example","id":1,"op":"provision","password":"p w","proxy":"","user":"u1"})"
      "\n");
  EXPECT_FALSE(phone_running());
}

TEST_F(PhoneTest, SignOutANewSignInAndClosingMainEndThePhone) {
  shell::Desktop desktop(host);
  attach(desktop);
  desktop.assemble();
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  // A fatal assertion inside these lambdas only leaves the lambda, and the checks after act()
  // still run.
  const Case cases[] = {
      {"sign-out", [&] { api::end_session(env.app); }},
      {"new sign-in", [&] { ASSERT_TRUE(api::start_app_session(env.app, "a2", "r2", "m@example.com")); }},
      {"closing main", [&] { ASSERT_TRUE(host.destroy("main").has_value()); }},
  };
  for (const auto& c : cases) {
    sign_in();
    // The closing row destroys main, so it is made again when absent, both before connecting and
    // before the last command.
    if (!host.has_window("main")) (void)host.create_window({.label = "main", .title = "Vantrel"});
    ASSERT_TRUE(call("native_phone_connect", kProfile).ok) << c.what;
    c.act();
    EXPECT_FALSE(phone_running()) << c.what;
    // The act may have ended the session, and the command below needs a signed-in member.
    sign_in();
    if (!host.has_window("main")) (void)host.create_window({.label = "main", .title = "Vantrel"});
    const Answer a = call("native_phone_command", R"({"op":"mute","value":""})");
    ASSERT_TRUE(a.ok) << c.what << " " << a.json;
    // With no phone running the command still succeeds and reports "unavailable", which shows that
    // the old phone did not come back with the new sign-in.
    EXPECT_EQ(json::parse(a.json)->at("phase"), "unavailable") << c.what;
  }
}

}  // namespace
}  // namespace vantrel::features::phone::testing
