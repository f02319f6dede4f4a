// The assistant's reply stream through the dispatcher against the fake platform: the request it sends,
// chunks in arrival order with characters kept whole across pieces, stop, the end, and each failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/app_request.hpp"
#include "features/assistant/chat.hpp"
#include "features/assistant/commands.hpp"
#include "support/channel_log.hpp"
#include "support/invoke.hpp"
#include "support/recording_transport.hpp"
#include "support/refusals.hpp"
#include "support/signed_in_app.hpp"
#include "ulo_transports.hpp"

namespace vantrel::features::assistant {
namespace {

using vantrel::testing::ChannelLog;
using vantrel::testing::FakeStream;
using Message = ChannelLog::Message;

// path_member is raw JSON text that brings its own leading comma, since it is pasted in just
// before the closing brace. The channel number 3 in onChunk is the one the expected messages below
// carry.
std::string chat_call(const std::string& id, const std::string& path_member = "") {
  return R"({"requestId":")" + id + R"(","payload":{"q":"hi"},"onChunk":"__CHANNEL__:3")" + path_member + "}";
}
Message text(const std::string& t) {
  return Message{3, R"({"kind":"text","text":")" + t + "\"}"};
}
const Message kDone{3, R"({"kind":"done"})"};

// Runs the commands as a signed-in app, with requests caught on their way out by recording and
// replies fed through a FakeStream. The usual order is to register the stream, start the call
// without waiting, push pieces while it runs, and await the answer last.
class UloChat : public ::testing::Test {
 protected:
  UloChat() {
    register_commands(table);
    env.sign_in("access", "refresh");
    api::testing::set_seams({recording, nullptr, nullptr});
  }
  // The seams are set outside this object, so without the reset they would outlive the test that
  // set them.
  ~UloChat() override { api::testing::reset_seams(); }

  // Returns while the command may still be running, so the test can push pieces; what the command
  // sends on its channel lands in log.
  std::future<vantrel::testing::Answer> start_chat(const std::string& payload) {
    return vantrel::testing::start(table, env.app, "ulo_chat", shell::Payload{payload}, log.sender());
  }
  std::shared_ptr<FakeStream> stream_on(const std::string& path) {
    auto body = std::make_shared<FakeStream>();
    env.fake.on("POST", path).stream(200, body).header("Content-Type", "text/plain");
    return body;
  }
  void stop(const std::string& id) {
    const auto answer = vantrel::testing::invoke(table, env.app, "ulo_chat_stop",
                                                 shell::Payload{R"({"requestId":")" + id + "\"}"});
    EXPECT_EQ(answer.json, "null");
  }
  std::vector<std::string> header_names(size_t request) const {
    std::vector<std::string> names;
    const auto sent = recording->requests().at(request);
    for (const auto& h : sent.headers) names.push_back(h.name);
    return names;
  }

  shell::CommandTable table;
  ChannelLog log;
  std::shared_ptr<vantrel::testing::RecordingTransport> recording =
      std::make_shared<vantrel::testing::RecordingTransport>();
  // Declared last, so it is destroyed first, while the table and the log still exist.
  vantrel::testing::SignedInApp env;
};

TEST_F(UloChat, StreamsTheReplyInArrivalOrderWithCharactersKeptWhole) {
  env.state->lock()->crm_access_token = "crm";
  auto body = stream_on("/v1/ulo/chat");
  auto answer = start_chat(chat_call("r1", R"(,"path":null)"));
  // Each push waits for its message before the next one, because two pieces read together could
  // merge into one message and change the expected list.
  body->push("Hel");
  ASSERT_TRUE(log.wait_for(1));
  // The emoji is the four bytes F0 9F 98 80. Its first two arrive here and are held back, so only
  // "lo " is sent; the next piece completes it, and the third message carries the whole character.
  body->push("lo \xF0\x9F");
  ASSERT_TRUE(log.wait_for(2));
  body->push("\x98\x80!");
  ASSERT_TRUE(log.wait_for(3));
  body->finish();

  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_TRUE(end.ok) << end.json;
  EXPECT_EQ(end.json, "null");
  EXPECT_EQ(log.messages(), (std::vector<Message>{text("Hel"), text("lo "), text("\xF0\x9F\x98\x80!"), kDone}));

  const auto sent = env.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/ulo/chat");
  EXPECT_EQ(sent[0].body, R"({"q":"hi"})");
  // Authorization, the app headers, then the body's type and the CRM token last.
  std::vector<std::string> expected{"Authorization"};
  for (const auto& h : api::app_headers()) expected.push_back(h.name);
  expected.insert(expected.end(), {"Content-Type", "X-CRM-Authorization"});
  EXPECT_EQ(header_names(0), expected);
  const auto wire = recording->requests().at(0);
  EXPECT_EQ(wire.headers.find("Authorization").value_or(""), "Bearer access");
  EXPECT_EQ(wire.headers.find("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(wire.headers.find("X-CRM-Authorization").value_or(""), "Bearer crm");
  // A streamed reply has no length known in advance, so the total limit stays zero and the limits
  // sit on connecting, 15 seconds, and on reading, 180 seconds.
  EXPECT_EQ(wire.timeout, std::chrono::milliseconds::zero());
  EXPECT_EQ(wire.connect_timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(wire.read_timeout, std::chrono::milliseconds(180'000));
}

// The token is absent for two separate reasons: the first call has none to send, and the second
// has one but goes to the draft route, which leaves it out.
TEST_F(UloChat, TheDraftRouteAndAnAppSessionCarryNoCrmToken) {
  stream_on("/v1/ulo/chat")->finish();
  // An app-only session: no CRM token to send.
  EXPECT_EQ(vantrel::testing::await(start_chat(chat_call("a"))).json, "null");
  env.state->lock()->crm_access_token = "crm";
  stream_on("/v1/comms/drafts/ai")->finish();
  EXPECT_EQ(vantrel::testing::await(start_chat(chat_call("b", R"(,"path":"v1/comms/drafts/ai")"))).json, "null");

  const auto sent = env.fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path, "/v1/comms/drafts/ai");
  for (const auto& request : sent) EXPECT_FALSE(request.headers.contains("X-CRM-Authorization")) << request.path;
  // Empty bodies: only "done", once per call.
  EXPECT_EQ(log.messages(), (std::vector<Message>{kDone, kDone}));
}

// The route is compared exactly, so a trailing slash, a capital V or a leading space is enough to
// refuse it.
TEST_F(UloChat, OtherRoutesAreRefusedBeforeSending) {
  const vantrel::testing::Refusal cases[] = {
      {"ulo_chat", R"({"requestId":"r","payload":{},"onChunk":"__CHANNEL__:3","path":"v1/ulo/chat/"})",
       "That is not a route Ulo streams from."},
      {"ulo_chat", R"({"requestId":"r","payload":{},"onChunk":"__CHANNEL__:3","path":"V1/ulo/chat"})",
       "That is not a route Ulo streams from."},
      {"ulo_chat", R"({"requestId":"r","payload":{},"onChunk":"__CHANNEL__:3","path":" v1/ulo/chat"})",
       "That is not a route Ulo streams from."},
      {"ulo_chat", R"({"requestId":"r","payload":{},"onChunk":"__CHANNEL__:3","path":"v1/live"})",
       "That is not a route Ulo streams from."},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, cases);
}

// The stop takes effect when a piece arrives. Piece "two" therefore ends the call and is itself
// discarded, and the stopped call still answers null as a success.
TEST_F(UloChat, AStopEndsTheReplyAtItsNextPieceWithoutDone) {
  auto body = stream_on("/v1/ulo/chat");
  auto answer = start_chat(chat_call("r1"));
  body->push("one");
  ASSERT_TRUE(log.wait_for(1));
  stop("r1");
  body->push("two");
  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_TRUE(end.ok) << end.json;
  EXPECT_EQ(end.json, "null");
  EXPECT_EQ(log.messages(), (std::vector<Message>{text("one")}));
}

// A stop is remembered by id even when no such call is running, and two stops for one id count as
// one. The call still sends its request and ends only at its first piece.
TEST_F(UloChat, AStopBeforeTheCallEndsItAtItsFirstPieceAndIsUsedUp) {
  stop("r2");
  stop("r2");
  auto body = stream_on("/v1/ulo/chat");
  auto answer = start_chat(chat_call("r2"));
  body->push("first");
  EXPECT_EQ(vantrel::testing::await(std::move(answer)).json, "null");
  EXPECT_EQ(env.fake.count("POST", "/v1/ulo/chat"), 1u);
  EXPECT_TRUE(log.messages().empty());

  // The stop was used up: the next call with that id streams to its end.
  body = stream_on("/v1/ulo/chat");
  answer = start_chat(chat_call("r2"));
  body->push("again");
  body->finish();
  EXPECT_EQ(vantrel::testing::await(std::move(answer)).json, "null");
  EXPECT_EQ(log.messages(), (std::vector<Message>{text("again"), kDone}));
}

TEST_F(UloChat, AReplyThatFailsWhileRefusedAnswersTheSentence) {
  struct Case {
    int status;
    std::string body;
    std::string sentence;
  };
  const auto error_answer = [](std::size_t length) {
    return R"({"error":{"message":")" + std::string(length, 'w') + R"("}})";
  };
  // A 401 answers a fixed sentence in place of the server's own; the other messages are trimmed
  // and followed by any reference and the status. Of 1001 characters 999 are kept, and the
  // ellipsis makes 1000. 2 << 20 is two MiB, so reading stops inside the message, the JSON stays
  // incomplete and the general sentence is used.
  const Case cases[] = {
      {401, R"({"error":{"message":"expired"}})", "Your session expired. Sign in again."},
      {500, R"({"error":{"message":" Busy ","reference_code":"R1"}})", "Busy (reference R1) (500)"},
      {403, R"({"error":{"message":"No"}})", "No (403)"},
      {502, "Bad gateway", "Ulo is unavailable (502)."},
      // At most 1000 characters of the message, and nothing read past the first MiB of the answer.
      {500, error_answer(1001), std::string(999, 'w') + "\u2026 (500)"},
      {500, error_answer(2 << 20), "Ulo is unavailable (500)."},
  };
  for (const auto& c : cases) {
    env.fake.on("POST", "/v1/ulo/chat").reply(c.status, c.body);
    const auto end = vantrel::testing::await(start_chat(chat_call("e")));
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.json, "\"" + c.sentence + "\"") << c.status;
  }
  // Nothing refreshed, nothing resent, still signed in, nothing on the channel.
  EXPECT_EQ(env.fake.requests().size(), std::size(cases));
  EXPECT_EQ(env.state->lock()->app_access_token.value_or(""), "access");
  EXPECT_TRUE(log.messages().empty());
}

TEST(UloChatSignedOut, AsksForASignInAndSendsNothing) {
  shell::CommandTable table;
  register_commands(table);
  vantrel::testing::SignedInApp env;
  const vantrel::testing::Refusal cases[] = {
      {"ulo_chat", R"({"requestId":"r","payload":{},"onChunk":"__CHANNEL__:3"})", "Sign in to use Ulo."}};
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, cases);
}

TEST_F(UloChat, ASilenceLongerThanTheIdleLimitCutsTheReplyOff) {
  // Replaces the fixture's transport before the call starts, with a limit of 300 ms, so the test
  // need not wait out 180 seconds.
  api::testing::set_seams({std::make_shared<testing::ShortSilence>(std::chrono::milliseconds(300)), nullptr, nullptr});
  auto body = stream_on("/v1/ulo/chat");
  auto answer = start_chat(chat_call("quiet"));
  body->push("Hel");
  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_FALSE(end.ok);
  EXPECT_TRUE(end.json.starts_with(R"("Ulo's reply was cut off: )")) << end.json;
  EXPECT_EQ(log.messages(), (std::vector<Message>{text("Hel")}));
  // The fake's body is still open at this point, so it is ended once the checks are done.
  body->finish();
}

// E2 82 begins a three-byte character. The held bytes are dropped when the body ends, and no
// replacement character is sent for them.
TEST_F(UloChat, ABodyEndingInsideACharacterSendsOnlyDone) {
  auto body = stream_on("/v1/ulo/chat");
  auto answer = start_chat(chat_call("cut"));
  body->push("\xE2\x82");
  body->finish();
  EXPECT_EQ(vantrel::testing::await(std::move(answer)).json, "null");
  EXPECT_EQ(log.messages(), (std::vector<Message>{kDone}));
}

// Feeds pieces in order through decode_utf8_piece, which returns the text it can settle and leaves
// an unfinished character's bytes in carried for the next call. Three bytes are the most that can
// wait, because a UTF-8 character has at most four.
TEST(Utf8Pieces, DecodeAsTheWholeReplyWouldWithAtMostThreeCarriedBytes) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> texts;  // one per piece
    std::string carried;             // after the last piece
  };
  const std::string R = "\xEF\xBF\xBD";
  // An unfinished sequence becomes one replacement: E2 82 followed by A gives R and A. Bytes that
  // can never form a character are replaced one by one, so C0 80 gives two, and ED A0 80, an
  // encoded surrogate, gives three, whether or not it is split after ED. \xFF and A are separate
  // literals because A would be read as another hex digit.
  const Case cases[] = {
      {{"\xFF" "A"}, {R + "A"}, ""},
      {{"\xC0\x80"}, {R + R}, ""},
      {{"\xED\xA0\x80"}, {R + R + R}, ""},
      {{"\xE2\x82" "A"}, {R + "A"}, ""},
      {{"a\xF0", "\x9F\x98\x80" "b"}, {"a", "\xF0\x9F\x98\x80" "b"}, ""},
      {{"\xF0\x9F", "\x98", "\x80"}, {"", "", "\xF0\x9F\x98\x80"}, ""},
      {{"x\xE2\x82"}, {"x"}, "\xE2\x82"},
      {{"\xF0\x9F\x98"}, {""}, "\xF0\x9F\x98"},
      // A lead byte that can start nothing is replaced at once, even at the end of a piece.
      {{"\xC0"}, {R}, ""},
      {{"\xF5"}, {R}, ""},
      // A carried start that the next piece does not complete is one replacement.
      {{"\xE2\x82", "A"}, {"", R + "A"}, ""},
      {{"\xED", "\xA0\x80"}, {"", R + R + R}, ""},
      {{"", "plain"}, {"", "plain"}, ""},
  };
  for (const auto& c : cases) {
    std::string carried;
    std::vector<std::string> texts;
    for (const auto& piece : c.pieces) {
      texts.push_back(decode_utf8_piece(carried, piece));
      EXPECT_LE(carried.size(), 3u);
    }
    EXPECT_EQ(texts, c.texts) << c.pieces.front();
    EXPECT_EQ(carried, c.carried) << c.pieces.front();
  }
}

}  // namespace
}  // namespace vantrel::features::assistant
