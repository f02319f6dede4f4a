// The voice and history requests through the dispatcher against the fake platform: what is sent, in
// which order and with which limits, and each way they fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/app_request.hpp"
#include "features/assistant/commands.hpp"
#include "features/assistant/voice.hpp"
#include "support/invoke.hpp"
#include "support/recording_transport.hpp"
#include "support/refusals.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::assistant {
namespace {

using vantrel::testing::Answer;

// Calls go through the real command table and are seen from two sides. The fake platform shows
// what arrived (path, query, body), while the recording transport keeps the request as it was
// handed over, with the header order and time limits that a server cannot see. The constructor
// signs in and puts the recording transport in place, and the destructor resets the seams, which
// live outside the fixture and would otherwise carry over into later tests.
class UloVoice : public ::testing::Test {
 protected:
  UloVoice() {
    register_commands(table);
    env.sign_in("access", "refresh");
    api::testing::set_seams({recording, nullptr, nullptr});
  }
  ~UloVoice() override { api::testing::reset_seams(); }

  Answer call(const char* name, const std::string& payload) {
    return vantrel::testing::invoke(table, env.app, name, shell::Payload{payload});
  }
  // A payload whose compact JSON text is exactly `bytes` long.
  static std::string payload_of(size_t bytes) {
    // The two quotes of the JSON string count towards the size, so 98'304 gives 98'302 letters.
    // The surrounding object is not counted. A size below 2 would wrap around.
    return R"({"payload":")" + std::string(bytes - 2, 'a') + "\"}";
  }

  shell::CommandTable table;
  std::shared_ptr<vantrel::testing::RecordingTransport> recording =
      std::make_shared<vantrel::testing::RecordingTransport>();
  vantrel::testing::SignedInApp env;
};

TEST_F(UloVoice, PassesTheOfferAndItsAnswerThroughUnchanged) {
  env.fake.on("POST", "/v1/ulo/voice").reply(200, R"({"sdp":"v=0","b":[1,2.5]})");
  const auto answer = call("ulo_voice", R"({"payload":{"type":"offer","sdp":"v=0"}})");
  EXPECT_TRUE(answer.ok) << answer.json;
  // Unchanged means the values, not the text: the JSON is parsed and written again with its keys
  // sorted, so b now comes before sdp, while 1 and 2.5 keep their form. The same happens to the
  // offer on its way out.
  EXPECT_EQ(answer.json, R"({"b":[1,2.5],"sdp":"v=0"})");
  const auto sent = env.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"sdp":"v=0","type":"offer"})");

  const auto wire = recording->requests().at(0);
  std::vector<std::string> names;
  for (const auto& h : wire.headers) names.push_back(h.name);
  // The order counts too: authorization first, then the app's headers in their own order, then the
  // content type.
  std::vector<std::string> expected{"Authorization"};
  for (const auto& h : api::app_headers()) expected.push_back(h.name);
  expected.push_back("Content-Type");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(wire.connect_timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(wire.timeout, std::chrono::milliseconds(40'000));
}

TEST_F(UloVoice, EachRequestHasItsOwnOverallLimit) {
  env.fake.on("POST", "/v1/ulo/voice/events").reply(200, R"({"saved":2})");
  env.fake.on("GET", "/v1/ulo/traces").reply(200, "[]");
  EXPECT_EQ(call("ulo_voice_events", R"({"payload":[{"e":1}]})").json, R"({"saved":2})");
  EXPECT_EQ(call("ulo_trace_read", "{}").json, "[]");
  const auto wire = recording->requests();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_EQ(wire[0].timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(wire[1].timeout, std::chrono::milliseconds(20'000));
  EXPECT_EQ(wire[1].connect_timeout, std::chrono::milliseconds(15'000));
  // A trace read is a GET, so it carries neither a body nor a content type.
  EXPECT_FALSE(wire[1].headers.contains("Content-Type"));
  EXPECT_FALSE(wire[1].body.has_value());
}

TEST_F(UloVoice, AnOfferAtTheLimitIsSentAndOneByteMoreIsNot) {
  env.fake.on("POST", "/v1/ulo/voice").reply(200, "{}");
  EXPECT_EQ(call("ulo_voice", payload_of(98'304)).json, "{}");
  ASSERT_EQ(env.fake.requests().size(), 1u);
  // Only the value of "payload" becomes the body, so the size measured against the limit is the
  // size that is sent.
  EXPECT_EQ(env.fake.requests()[0].body.size(), 98'304u);
  env.fake.clear_requests();
  // Kept in a variable because the refusal case holds only a pointer into the text.
  const std::string over = payload_of(98'305);
  const vantrel::testing::Refusal over_cases[] = {
      {"ulo_voice", over.c_str(), "The voice connection offer is too large."}};
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, over_cases);
  // One byte more than 16 MiB (16'777'216). Event batches have a far higher limit than offers,
  // which stop at 96 KiB.
  const std::string batch = payload_of(16'777'217);
  const vantrel::testing::Refusal batch_cases[] = {{"ulo_voice_events", batch.c_str(), "Voice event batch is too large."}};
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, batch_cases);
}

TEST_F(UloVoice, FailuresAnswerTheirOwnSentences) {
  struct Case {
    const char* command;
    const char* path;
    int status;
    const char* body;
    const char* sentence;
  };
  // Nothing past the first MiB of a failed answer is read.
  const std::string huge = R"({"error":{"message":")" + std::string(2 << 20, 'w') + R"("}})";
  // A message from the platform is trimmed and followed by its reference, if there is one, and the
  // status: " Busy " with R1 and 500 gives "Busy (reference R1) (500)". Without a readable message
  // the command's own sentence is used, as for the huge body, whose JSON is incomplete once cut. A
  // success status with an empty or broken body is a failure as well.
  const Case cases[] = {
      {"ulo_voice", "/v1/ulo/voice", 401, "", "Your session expired. Sign in again."},
      {"ulo_voice", "/v1/ulo/voice", 500, huge.c_str(), "Ulo is unavailable (500)."},
      {"ulo_voice", "/v1/ulo/voice", 500, R"({"error":{"message":" Busy ","reference_code":"R1"}})",
       "Busy (reference R1) (500)"},
      {"ulo_voice", "/v1/ulo/voice", 502, "upstream down", "Ulo is unavailable (502)."},
      {"ulo_voice", "/v1/ulo/voice", 200, "", "Voice received an unreadable connection answer."},
      {"ulo_voice", "/v1/ulo/voice", 204, "", "Voice received an unreadable connection answer."},
      {"ulo_voice_events", "/v1/ulo/voice/events", 200, "ok", "Unreadable history receipt."},
      {"ulo_voice_events", "/v1/ulo/voice/events", 401, "", "Your session expired. Sign in again."},
      {"ulo_trace_read", "/v1/ulo/traces", 200, "{", "Unreadable history response."},
      {"ulo_trace_read", "/v1/ulo/traces", 404, R"({"error":{"message":"Gone"}})", "Gone (404)"},
  };
  for (const auto& c : cases) {
    env.fake.on(std::string(c.path).starts_with("/v1/ulo/traces") ? "GET" : "POST", c.path).reply(c.status, c.body);
    // Serves all three commands: for a trace read it names no trace id, so the request goes to the
    // plain list route.
    const auto answer = call(c.command, R"({"payload":{}})");
    EXPECT_FALSE(answer.ok) << c.command << " " << c.status;
    EXPECT_EQ(answer.json, "\"" + std::string(c.sentence) + "\"") << c.command << " " << c.status;
  }
  // Sent once each: no refresh, no retry.
  EXPECT_EQ(env.fake.requests().size(), std::size(cases));
  // The 401 answers above leave the stored access token as it was.
  EXPECT_EQ(env.state->lock()->app_access_token.value_or(""), "access");
}

TEST_F(UloVoice, TraceReadsBuildTheirRouteAndQuery) {
  struct Case {
    const char* payload;
    const char* path;
    const char* query;
  };
  // A null trace id counts as absent, but a zero "after" is still sent. Values are form-encoded: a
  // space becomes +, & becomes %26, é becomes its two UTF-8 bytes, and ~ is escaped too. An id of
  // nothing but dashes passes, so the places of the dashes are not checked, and mixed case reaches
  // the path as given.
  const Case cases[] = {
      {"{}", "/v1/ulo/traces", ""},
      {R"({"traceId":null,"after":0})", "/v1/ulo/traces", "after=0"},
      {R"({"after":-5,"before":"a b&c"})", "/v1/ulo/traces", "after=-5&before=a+b%26c"},
      {R"({"traceId":"------------------------------------"})", "/v1/ulo/traces/------------------------------------/events", ""},
      {R"({"traceId":"0A1b2C3d-4E5f-6789-aBcD-EF0123456789","before":"é~"})",
       "/v1/ulo/traces/0A1b2C3d-4E5f-6789-aBcD-EF0123456789/events", "before=%C3%A9%7E"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's request, so that exactly one is expected each time.
    env.fake.clear_requests();
    env.fake.on("GET", c.path).reply(200, R"({"data":[1]})");
    const auto answer = call("ulo_trace_read", c.payload);
    EXPECT_EQ(answer.json, R"({"data":[1]})") << c.payload;
    const auto sent = env.fake.requests();
    ASSERT_EQ(sent.size(), 1u) << c.payload;
    EXPECT_EQ(sent[0].path, c.path) << c.payload;
    EXPECT_EQ(sent[0].query, c.query) << c.payload;
  }
}

TEST_F(UloVoice, ABadTraceIdIsRefusedBeforeSending) {
  // The braced id is too long and the one without dashes too short. The last two have the right
  // length, 36, but hold a character that is neither a hex digit nor a dash.
  const vantrel::testing::Refusal cases[] = {
      {"ulo_trace_read", R"({"traceId":""})", "Invalid trace ID."},
      {"ulo_trace_read", R"({"traceId":"{01234567-89ab-cdef-0123-456789abcdef}"})", "Invalid trace ID."},
      {"ulo_trace_read", R"({"traceId":"0123456789abcdef0123456789abcdef"})", "Invalid trace ID."},
      {"ulo_trace_read", R"({"traceId":"g1234567-89ab-cdef-0123-456789abcdef"})", "Invalid trace ID."},
      {"ulo_trace_read", R"({"traceId":" 1234567-89ab-cdef-0123-456789abcdef"})", "Invalid trace ID."},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, cases);
}

// Does not use the fixture, whose constructor signs in. Here the app has no session, and each
// command must refuse with its own sentence.
TEST(UloVoiceSignedOut, EachAsksForASignInItsOwnWay) {
  shell::CommandTable table;
  register_commands(table);
  vantrel::testing::SignedInApp env;
  const vantrel::testing::Refusal cases[] = {
      {"ulo_voice", R"({"payload":{}})", "Sign in to use Ulo."},
      {"ulo_voice_events", R"({"payload":{}})", "Sign in to save voice history."},
      // The sign-in comes before the trace id is looked at.
      {"ulo_trace_read", R"({"traceId":"bad"})", "Sign in to read Ulo history."},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, cases);
}

}  // namespace
}  // namespace vantrel::features::assistant
