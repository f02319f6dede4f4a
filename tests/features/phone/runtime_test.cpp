/*
 * Runs the phone commands from dispatch to their effects and checks the answer along with what was
 * left behind: the running engine, the credential store, the enrollment, window events and
 * requests to the fake platform. The fixture tests sign in, usually connect a phone, then send
 * commands whose results depend on the steps before them, so their order matters. Answers are
 * mostly compared as exact JSON text, which fixes wording and key order too. The two tests at the
 * end need no app or engine and check how records and engine lines are read and written.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/json/reader.hpp"
#include "features/phone/records.hpp"
#include "features/phone/store.hpp"
#include "phone_fixture.hpp"
#include "shell/run.hpp"

namespace vantrel::features::phone::testing {
namespace {

// Has no `proxy` field, which is allowed: the saved entry below shows it filled in as an empty
// string. A missing `password`, by contrast, is refused.
constexpr const char* kProfile =
    R"({"profile":{"user":"u1","domain":"sip.example","authUser":"a@b","password":"p w"},"line":"+1234567"})";
// The whole state a fresh connect answers, compared byte for byte. Restore gives the same text
// under `state`, sequence 1 included, because it starts a new engine whose count begins again.
constexpr const char* kReady =
    R"({"sequence":1,"phase":"ready","registered":true,"number":"","muted":false,"elapsedSeconds":0,"notice":"This build's phone engine is a stand-in: it places no real calls."})";

// Each case fails one check, and the three expectations after the loop hold for the whole table:
// no engine was started, no credential saved and no request sent. A command that checked its
// arguments only after acting would be caught there.
TEST_F(PhoneTest, RefusalsChangeNothing) {
  struct Case {
    const char* command;
    std::string payload;
    const char* window;
    bool signed_in;
    const char* error;
  };
  // Several cases sit one step past a limit that Relays shows being accepted: offset 100001
  // against 100000, and a cursor of 2049 characters against 2048. Others differ in form only: a
  // line without its `+`, `Managed` with a capital, an order ID without hyphens, a voicemail id of
  // blanks.
  const Case cases[] = {
      {"native_phone_connect", kProfile, "native-phone", true, "Open Phone in the local Vantrel main window."},
      {"native_phone_disconnect", "{}", "native-phone", true, "Open Phone in the local Vantrel main window."},
      {"native_phone_forget", "{}", "native-phone", true, "Open Phone in the local Vantrel main window."},
      {"native_phone_connect", kProfile, "main", false, "Sign in to Vantrel before connecting a phone."},
      {"native_phone_connect",
       R"({"profile":{"user":"u1","domain":"d","authUser":"a","password":"p"},"line":"15550001111"})", "main", true,
       "Unsupported phone command or number. Use an international number beginning with +."},
      {"native_phone_connect",
       R"({"profile":{"user":"u1","domain":"d","authUser":"a","password":""},"line":"+15550001111"})", "main", true,
       "Check the SIP device fields supplied by Zoom."},
      {"native_phone_connect", R"({"profile":{"user":"u1","domain":"d","authUser":"a"},"line":"+15550001111"})",
       "main", true, "invalid args `profile` for command `native_phone_connect`: missing field `password`"},
      {"native_phone_command", R"({"op":"mute","value":""})", "native-phone", true,
       "Open Phone in the local Vantrel main window."},
      {"native_phone_activate", R"({"lineId":"L1","source":"Managed"})", "main", true, "Select an assigned phone line."},
      {"native_phone_history", R"({"offset":100001})", "main", true, "Call history page is out of range."},
      {"native_phone_voicemails", R"({"line":"+15551234567","cursor":""})", "board-x", true,
       "Open Phone in the local Vantrel main window."},
      {"native_phone_voicemails", R"({"line":"+15551234567","cursor":")" + std::string(2049, 'c') + "\"}", "main",
       true, "Invalid voicemail page."},
      {"native_phone_voicemail_audio", R"({"line":"+15551234567","cursor":"","id":" \t"})", "main", true,
       "Invalid voicemail."},
      {"native_phone_activate", R"({"lineId":")" + std::string(129, 'L') + R"(","source":"managed"})", "main", true,
       "Select an assigned phone line."},
      {"native_phone_call_from_record", R"({"value":"+15551230000"})", "main", true,
       "Call from a local Vantrel record window."},
      {"checkout_managed_zoom_order", R"({"id":"123e4567e89b12d3a456426614174000","input":{}})", "main", true,
       "Invalid phone order ID"},
  };
  // Both windows are really open, so these refusals turn on which window is calling and not on a
  // label the host does not know.
  ASSERT_TRUE(host.create_window({.label = "native-phone", .title = "Phone"}).has_value());
  ASSERT_TRUE(host.create_window({.label = "board-x", .title = "Board"}).has_value());
  for (const auto& c : cases) {
    // A sign-in would otherwise carry over from the case before, and the signed-out case comes
    // after three signed-in ones. Only the token is cleared here.
    env.state->lock()->device_token.reset();
    if (c.signed_in) sign_in();
    const Answer a = call(c.command, c.payload, c.window);
    EXPECT_FALSE(a.ok) << c.command;
    // Parsed before comparing, so the sentence counts and not its escaping; an answer that is not
    // JSON becomes a null value and fails the comparison. The payload is cut to 80 characters to
    // keep the 2049-character cursor out of the message.
    EXPECT_EQ(json::parse(a.json).value_or(Json()), Json(c.error)) << c.command << " " << c.payload.substr(0, 80);
  }
  EXPECT_FALSE(phone_running());
  EXPECT_TRUE(env.credentials->entries().empty());
  EXPECT_TRUE(env.fake.requests().empty());
}

// Follows one saved phone through its life: connect writes the entry, disconnect stops the engine
// but keeps the entry, restore starts the engine from it, and forget removes both. Each step
// relies on the state left by the one before.
TEST_F(PhoneTest, ConnectDisconnectForget) {
  sign_in();
  Answer a = call("native_phone_connect", kProfile);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, kReady);
  const auto entries = env.credentials->entries();
  // Asserted before `at` is used below, which would throw on a missing entry. The owner appears
  // both in the entry's name and inside its value, where json::write turns the owner's own JSON
  // text into a quoted, escaped string.
  ASSERT_EQ(entries.count(phone_entry_name(owner())), 1u);
  EXPECT_EQ(entries.at(phone_entry_name(owner())),
            "{\"owner\":" + json::write(Json(owner())) +
                R"(,"line":"+1234567","profile":{"user":"u1","domain":"sip.example","authUser":"a@b","password":"p w","proxy":""}})");

  // A second connect is refused while a phone is running, even with the same profile, and the
  // running one is left alone.
  a = call("native_phone_connect", kProfile);
  EXPECT_EQ(a.json, R"("Disconnect the current phone before provisioning another.")");
  EXPECT_TRUE(phone_running());

  a = call("native_phone_disconnect", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_FALSE(phone_running());
  EXPECT_EQ(env.credentials->entries().count(phone_entry_name(owner())), 1u);

  // Restore brings the saved phone back; a second restore asks the running engine instead.
  a = call("native_phone_restore", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, std::string(R"({"state":)") + kReady + R"(,"line":"+1234567"})");
  a = call("native_phone_restore", "{}");
  EXPECT_TRUE(a.ok) << a.json;

  // Saved by hand so that forget has an enabled enrollment to switch off; the checks after the
  // failed forget read it back.
  Enrollment enrollment = new_enrollment(owner(), "L1", "managed");
  enrollment.enabled = true;
  ASSERT_TRUE(save_enrollment(enrollment).has_value());
  // Only removal is refused, so the store can still be read and written and the failure falls on
  // deleting the entry.
  env.credentials->refuse(platform::MemoryCredentialStore::Operation::remove, "locked");
  a = call("native_phone_forget", "{}");
  EXPECT_EQ(a.json, R"("Could not remove the saved phone. Unlock the system credential store and try again.")");
  // The failed forget shows its order of work: the enrollment is already disabled and stays so,
  // while the engine stops only once the entry is gone. A phone that could not be forgotten
  // therefore keeps running but is no longer enabled.
  EXPECT_TRUE(phone_running());
  auto current = load_current_enrollment(owner());
  // The outer test is for a load that failed, the inner one for an owner with no enrollment; both
  // must pass before the fields are read.
  ASSERT_TRUE(current && *current);
  EXPECT_FALSE((*current)->enabled);

  // The second try starts with the enrollment already disabled and must still go through.
  env.credentials->accept(platform::MemoryCredentialStore::Operation::remove);
  a = call("native_phone_forget", "{}");
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_FALSE(phone_running());
  EXPECT_EQ(env.credentials->entries().count(phone_entry_name(owner())), 0u);
}

// The hook is called directly and no window is destroyed. The phone has to be stopped by the time
// the hook returns, since the queue is not pumped before the check.
TEST_F(PhoneTest, ClosingTheMainWindowStopsThePhone) {
  sign_in();
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  ASSERT_TRUE(phone_running());
  // What the desktop runs when `main` is destroyed.
  shell::run_stop_phone_hook();
  EXPECT_FALSE(phone_running());
}

TEST_F(PhoneTest, CommandsReachTheEngineAndTheWatcherRaisesMain) {
  sign_in();
  // With no engine running a command is no error: it succeeds and answers a state whose phase is
  // `unavailable`.
  Answer a = call("native_phone_command", R"({"op":"mute","value":""})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::parse(a.json)->at("phase"), "unavailable");

  // Written before connect, because connect starts the engine and the script is named to it
  // through the environment.
  script("provision ring\n");
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  // The connect answer does not wait for the watcher, so the queue has to run a while before its
  // events and window calls can be seen. How many refreshes come depends on timing, hence at least
  // one.
  pump();
  EXPECT_GE(events_named("native-phone-refresh"), 1u);
  const auto* main = host.window("main");
  ASSERT_FALSE(main->attention_requests.empty());
  EXPECT_EQ(main->attention_requests.back(), platform::UserAttention::critical);

  a = call("native_phone_command", R"({"op":"answer","value":""})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json)->at("phase"), "connected");
  a = call("native_phone_command", R"({"op":"mute","value":""})");
  EXPECT_EQ(json::parse(a.json)->at("muted"), true);
  pump();
  // After the call is answered the last request carries no attention type, which withdraws the
  // critical one made while it rang.
  EXPECT_EQ(host.window("main")->attention_requests.back(), std::nullopt);
  // This phone was connected by hand and has no enrollment, so its commands ask the platform for
  // no lease. The next test saves an enrollment and sees the checks appear.
  EXPECT_TRUE(env.fake.requests().empty());
}

// Traces the lease by the fixture's clock: the first mute asks the platform, 59 seconds later the
// answer still holds, and at 60 seconds it is asked again. The enrollment is saved after connect,
// so the first check belongs to the first mute.
TEST_F(PhoneTest, TheLeaseAsksThePlatformAtMostOnceAMinute) {
  sign_in();
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  Enrollment enrollment = new_enrollment(owner(), "L1", "managed");
  enrollment.enabled = true;
  ASSERT_TRUE(save_enrollment(enrollment).has_value());
  // The first two checks are granted and the third is refused. The third is made only by the last
  // mute, so a surplus check earlier would use up a grant and upset the counts.
  env.fake.on("POST", "/v1/phone/computers/check").reply(200, R"({"data":true})").times(2).reply(200, R"({"data":false})");

  ASSERT_TRUE(call("native_phone_command", R"({"op":"mute","value":""})").ok);
  ASSERT_EQ(env.fake.count("POST", "/v1/phone/computers/check"), 1u);
  EXPECT_EQ(env.fake.last_request()->body, R"({"installation":")" + enrollment.installation +
                                               R"(","platform":"windows","proof":")" + enrollment.proof + "\"}");
  now += std::chrono::seconds(59);
  ASSERT_TRUE(call("native_phone_command", R"({"op":"mute","value":""})").ok);
  EXPECT_EQ(env.fake.count("POST", "/v1/phone/computers/check"), 1u);
  now += std::chrono::seconds(1);
  ASSERT_TRUE(call("native_phone_command", R"({"op":"mute","value":""})").ok);
  EXPECT_EQ(env.fake.count("POST", "/v1/phone/computers/check"), 2u);

  // Hang-up needs no lease, even with the platform gone.
  now += std::chrono::minutes(10);
  // No call is up, so the hang-up fails with the engine's own complaint and not the lease
  // sentence; that and the unchanged count show it went past the lease check, ten minutes after
  // the last grant.
  EXPECT_TRUE(call("native_phone_command", R"({"op":"hangup","value":""})").json.find("could not complete") !=
              std::string::npos);
  EXPECT_EQ(env.fake.count("POST", "/v1/phone/computers/check"), 2u);

  // The lease is long out of date, so this mute makes the third check and gets `false`. The
  // command is refused and the running phone is stopped as well.
  Answer a = call("native_phone_command", R"({"op":"mute","value":""})");
  EXPECT_EQ(a.json, R"("Calling access needs attention.")");
  EXPECT_FALSE(phone_running());
}

// Each round breaks the conversation in one way and expects the link to be given up, not used
// again. The next round's connect would be refused if the old session were still held.
TEST_F(PhoneTest, TheLinkEndsAConversationThatGoesWrong) {
  sign_in();
  struct Case {
    const char* scenario;
    const char* error;
  };
  // In the first case the trouble starts at provisioning, yet connect succeeds and the error comes
  // with the next command. The three mute cases differ in what the engine does but end in the same
  // sentence; the silent one has to wait out the fixture's 3-second reply time.
  const Case cases[] = {
      {"provision twice\n", "The phone protocol lost synchronization and was disconnected."},
      {"mute silent\n", "The native phone stopped responding and was disconnected. Reconnect the device."},
      {"mute long\n", "The native phone stopped responding and was disconnected. Reconnect the device."},
      {"mute exit\n", "The native phone stopped responding and was disconnected. Reconnect the device."},
  };
  for (const auto& c : cases) {
    script(c.scenario);
    ASSERT_TRUE(call("native_phone_connect", kProfile).ok) << c.scenario;
    Answer a = call("native_phone_command", R"({"op":"mute","value":""})");
    EXPECT_EQ(a.json, json::write(Json(c.error))) << c.scenario;
    // The session is dropped once the engine is gone; the next command answers the idle state.
    ASSERT_TRUE(call("native_phone_disconnect", "{}").ok);
    EXPECT_EQ(json::parse(call("native_phone_command", R"({"op":"mute","value":""})").json)->at("phase"),
              "unavailable");
  }
}

TEST_F(PhoneTest, ActivationPresentsTheSameIdentityForTheSameLine) {
  sign_in();
  const std::string answer =
      R"({"data":{"profile":{"user":"u1","domain":"sip.example","authUser":"a","password":"p"},"line":"+15551230000"}})";
  // Two activations get a profile and the third an empty body, so the order of the calls below
  // decides which answer each receives.
  env.fake.on("POST", "/v1/phone/computers/activate").reply(200, answer).times(2).reply(200, "");
  // A phone saved by hand gives way to the activated one.
  ASSERT_TRUE(call("native_phone_connect", kProfile).ok);
  // Disconnect keeps the saved entry, so the activation below meets a phone saved by hand and has
  // to remove it.
  ASSERT_TRUE(call("native_phone_disconnect", "{}").ok);
  ASSERT_EQ(env.credentials->entries().count(phone_entry_name(owner())), 1u);

  Answer a = call("native_phone_activate", R"({"lineId":"L1","source":"managed"})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json)->at("line"), "+15551230000");
  // The installation and proof are made during the test, so only their form can be checked here:
  // 32 and 64 lower-case hex digits. The comparison with `first` further down then shows that
  // activating L1 again sends the very same values.
  EXPECT_TRUE(std::regex_match(env.fake.last_request()->body,
                               std::regex(R"(\{"installation":"[0-9a-f]{32}","lineId":"L1","platform":"windows",)"
                                          R"("proof":"[0-9a-f]{64}","source":"managed"\})")))
      << env.fake.last_request()->body;
  const auto first = json::parse(env.fake.last_request()->body).value();
  EXPECT_EQ(env.credentials->entries().count(phone_entry_name(owner())), 0u);
  auto current = load_current_enrollment(owner());
  ASSERT_TRUE(current && *current);
  EXPECT_TRUE((*current)->enabled);
  EXPECT_TRUE(phone_running());

  ASSERT_TRUE(call("native_phone_disconnect", "{}").ok);
  ASSERT_TRUE(call("native_phone_activate", R"({"lineId":"L1","source":"managed"})").ok);
  EXPECT_EQ(json::parse(env.fake.last_request()->body).value(), first);

  ASSERT_TRUE(call("native_phone_disconnect", "{}").ok);
  // This one gets the empty 200 body, which is read as `null`; the error's column 4 is the length
  // of that word. A success status without a profile must start no phone.
  a = call("native_phone_activate", R"({"lineId":"L2","source":"managed"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("invalid type: null, expected struct Data at line 1 column 4")");
  EXPECT_FALSE(phone_running());
}

// Checks what each command sends to the platform: method, path, encoded query and body. A second
// part checks how the platform's answers are handed back.
TEST_F(PhoneTest, Relays) {
  sign_in();
  struct Case {
    const char* command;
    std::string payload;
    const char* window;
    const char* method;
    const char* path;
    std::string query;
    const char* body;
  };
  // Values are percent-encoded: `+` becomes %2B because a query may read a bare plus as a space, a
  // slash in an id becomes %2F, and an id of two dots becomes %2E%2E so that it stays one path
  // segment. `registrationPricing` is sent only when true; null, false and absent all leave the
  // query empty. A null draft is sent as the text `null`, not as an empty body, and an upper-case
  // order ID keeps its case.
  const Case cases[] = {
      {"native_phone_history", R"({"offset":100000})", "main", "GET", "/v1/comms/calls", "limit=25&offset=100000",
       ""},
      {"native_phone_voicemails", R"({"line":"+15551234567","cursor":""})", "native-phone", "GET",
       "/v1/phone/voicemails", "line=%2B15551234567&cursor=", ""},
      {"native_phone_voicemail_audio", R"({"line":"+15551234567","cursor":"c","id":"a/b"})", "main", "GET",
       "/v1/phone/voicemails/a%2Fb/audio", "line=%2B15551234567&cursor=c", ""},
      {"native_phone_voicemail_audio", R"({"line":"+15551234567","cursor":"c","id":".."})", "main", "GET",
       "/v1/phone/voicemails/%2E%2E/audio", "line=%2B15551234567&cursor=c", ""},
      {"native_phone_lines", "{}", "main", "GET", "/v1/phone/computers/lines", "", ""},
      {"managed_zoom_offers", R"({"registrationPricing":true})", "main", "GET", "/v1/integrations/managed-zoom/offers",
       "registrationPricing=true", ""},
      {"managed_zoom_offers", R"({"registrationPricing":null})", "main", "GET",
       "/v1/integrations/managed-zoom/offers", "", ""},
      {"managed_zoom_offers", R"({"registrationPricing":false})", "main", "GET",
       "/v1/integrations/managed-zoom/offers", "", ""},
      {"managed_zoom_offers", "{}", "main", "GET", "/v1/integrations/managed-zoom/offers", "", ""},
      {"native_phone_voicemails", R"({"line":"+15551234567","cursor":")" + std::string(2048, 'c') + "\"}", "main",
       "GET", "/v1/phone/voicemails", "line=%2B15551234567&cursor=" + std::string(2048, 'c'), ""},
      {"managed_zoom_draft", "{}", "main", "GET", "/v1/integrations/managed-zoom/draft", "", ""},
      {"save_managed_zoom_draft", R"({"input":null})", "main", "PUT", "/v1/integrations/managed-zoom/draft", "",
       "null"},
      {"checkout_managed_zoom_order", R"({"id":"123E4567-E89B-12D3-A456-426614174000","input":{"a":1}})", "main",
       "POST", "/v1/integrations/managed-zoom/orders/123E4567-E89B-12D3-A456-426614174000/checkout", "",
       R"({"a":1})"},
      {"request_managed_zoom_review", R"({"revision":-1})", "main", "POST", "/v1/integrations/managed-zoom/review",
       "", R"({"revision":-1})"},
  };
  ASSERT_TRUE(host.create_window({.label = "native-phone", .title = "Phone"}).has_value());
  for (const auto& c : cases) {
    // Cleared each round, so last_request can only be this case's; a command that sent nothing
    // then fails the assertion instead of passing on an older request.
    env.fake.clear_requests();
    env.fake.on(c.method, c.path).reply(200, "{}");
    // The answer is not looked at: `{}` lacks fields that some commands may insist on, but the
    // request has been sent by then.
    call(c.command, c.payload, c.window);
    auto r = env.fake.last_request();
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->method, c.method) << c.command << " " << c.payload.substr(0, 80);
    EXPECT_EQ(r->path, c.path) << c.command;
    EXPECT_EQ(r->query, c.query) << c.command;
    EXPECT_EQ(r->body, c.body) << c.command;
  }
  // What the managed Zoom reads make of the platform's answers.
  struct Read {
    int status;
    const char* body;
    bool ok;
    const char* json;
  };
  // A `data` wrapper is taken off, a body without one passes through unchanged, and an empty
  // success becomes `null`. A failure with no body is described by its HTTP status.
  const Read reads[] = {
      {200, R"({"data":[{"sku":"a"}]})", true, R"([{"sku":"a"}])"},
      {200, "[1]", true, "[1]"},
      {200, "", true, "null"},
      {404, "", false, R"("HTTP 404 Not Found")"},
  };
  for (const auto& r : reads) {
    env.fake.on("GET", "/v1/integrations/managed-zoom/offers").reply(r.status, r.body);
    const Answer a = call("managed_zoom_offers", R"({"registrationPricing":true})");
    EXPECT_EQ(a.ok, r.ok) << r.body;
    EXPECT_EQ(a.json, r.json) << r.body;
  }
}

TEST(PhoneRecords, ReadAndWrite) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused with `error` in the text
    const char* error;
  };
  // Reading is strict about types: a total must be a whole number of zero or more, so -1 and 12.0
  // are both refused, while a record's id may be negative. Unlike the offers above, a `data`
  // wrapper is not taken off here, so `calls` counts as missing. Unknown fields such as `x` are
  // dropped, and an absent `call` or `answered_at` is written back as null. An outcome may not be
  // a list of two, since it has three elements.
  const Case cases[] = {
      {R"({"data":{"calls":[],"total":0}})", nullptr, "missing field `calls`"},
      {R"({"calls":[],"total":-1})", nullptr, "invalid value: integer `-1`, expected u64"},
      {R"({"calls":[],"total":12.0})", nullptr, "invalid type: floating point `12.0`, expected u64"},
      {R"({"calls":[{"id":-3,"contact_identifier":"c","contact_name":"","direction":"inbound","occurred_at":"t","status":"s","call":["ok",null]}],"total":1})",
       nullptr, "invalid length 2, expected struct CallOutcome with 3 elements"},
      {R"({"calls":[{"id":-3,"contact_identifier":"c","contact_name":"","direction":"inbound","occurred_at":"t","status":"s","x":1}],"total":1})",
       R"({"calls":[{"id":-3,"contact_identifier":"c","contact_name":"","direction":"inbound","occurred_at":"t","status":"s","call":null}],"total":1})",
       nullptr},
      {R"({"calls":[{"id":1,"contact_identifier":"c","contact_name":"n","direction":"d","occurred_at":"t","status":"s","call":{"result":"ok","duration_seconds":4}}],"total":1})",
       R"({"calls":[{"id":1,"contact_identifier":"c","contact_name":"n","direction":"d","occurred_at":"t","status":"s","call":{"result":"ok","answered_at":null,"duration_seconds":4}}],"total":1})",
       nullptr},
  };
  for (const auto& c : cases) {
    auto history = records::from_text<features::phone::CallHistory>(c.text);
    if (c.written) {
      ASSERT_TRUE(history) << history.error().message;
      EXPECT_EQ(records::to_text(*history), c.written);
    } else {
      ASSERT_FALSE(history) << c.text;
      EXPECT_NE(history.error().message.find(c.error), std::string::npos) << history.error().message;
    }
  }
}

TEST(PhoneProtocol, EngineLines) {
  const std::string ready =
      R"({"event":"state","sequence":1,"phase":"ready","registered":true,"number":"","muted":false,"elapsedSeconds":0,"notice":""})";
  EXPECT_TRUE(std::holds_alternative<PhoneState>(parse_engine_line(ready + "\n")));
  // The same text without its newline is a failure: a line counts only when it is complete.
  EXPECT_TRUE(std::holds_alternative<ProtocolFailure>(parse_engine_line(ready)));
  // Phase names are matched by case, so `Ready` is not `ready`.
  std::string upper = ready;
  upper.replace(upper.find("ready"), 5, "Ready");
  EXPECT_TRUE(std::holds_alternative<ProtocolFailure>(parse_engine_line(upper + "\n")));
  EXPECT_TRUE(std::holds_alternative<EngineReply>(parse_engine_line("{\"response\":true,\"id\":3,\"ok\":false}\n")));
  EXPECT_TRUE(std::holds_alternative<ProtocolFailure>(parse_engine_line("{\"response\":true,\"id\":-3,\"ok\":false}\n")));
  // A blank line is a failure too, not something to skip.
  EXPECT_TRUE(std::holds_alternative<ProtocolFailure>(parse_engine_line("\n")));
  std::string exact = "{\"response\":true,\"id\":3,\"ok\":true}";
  // Pads the 34-character reply with 8157 spaces and a newline to exactly 8192 bytes, the longest
  // line accepted. The extra leading space below makes 8193; blanks before JSON are harmless in
  // themselves, so only the length can refuse it.
  exact += std::string(8192 - exact.size() - 1, ' ') + "\n";
  EXPECT_TRUE(std::holds_alternative<EngineReply>(parse_engine_line(exact)));
  EXPECT_TRUE(std::holds_alternative<ProtocolFailure>(parse_engine_line(" " + exact)));
  // Seven digits after the plus are enough and seventeen are too many; command names are matched
  // by case.
  EXPECT_TRUE(check_phone_command("call", "+1234567").has_value());
  EXPECT_FALSE(check_phone_command("call", "+12345678901234567").has_value());
  EXPECT_FALSE(check_phone_command("Mute", "").has_value());
  // Keys come out in alphabetical order with `op` among them, whatever the order of the profile's
  // fields, and an empty proxy is still sent.
  EXPECT_EQ(json::write(provision_message({"u1", "sip.example", "a@b", "p w", ""})),
            R"({"authUser":"a@b","domain":"sip.example","op":"provision","password":"p w","proxy":"","user":"u1"})");
}

}  // namespace
}  // namespace vantrel::features::phone::testing
