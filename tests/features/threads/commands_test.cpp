/*
 * Exercises the commands that act on one thread, whose request paths need the thread's definition
 * key as well as its id. The payload gives just the id, so the first use of an unknown thread
 * fetches the thread list to find the key; the app remembers the result until sign-out. The number
 * of recorded requests is therefore part of what is checked: two for a thread's first use, one
 * once it is known, and none when the arguments are refused up front.
 */
#include <gtest/gtest.h>

#include "api/app_session.hpp"
#include "support/refusals.hpp"
#include "threads_fixture.hpp"

namespace vantrel::features::threads::testing {
namespace {

// The author id is a number here and a string in the answer below, where the fields this reply
// lacks take their defaults.
constexpr const char* kMessageAnswer =
    R"({"data":{"id":"m1","threadId":"t1","body":"hello","authorUserId":5,"authorName":"Bo"}})";
constexpr const char* kMessage =
    R"({"id":"m1","threadId":"t1","senderType":"user","senderId":"5","senderName":"Bo","body":"hello",)"
    R"("bodyType":"text","subject":"","isInternal":true,"isPinned":false,"parentMessageId":null,"isEdited":false,)"
    R"("editedAt":null,"createdAt":null})";

TEST_F(ThreadsTest, PostingFindsTheThreadOnceAndSendsTheTrimmedBody) {
  list_t1();
  fake.on("POST", "/v1/definitions/deals/threads/t1/messages").reply(200, kMessageAnswer);
  // The thread id and the body are both trimmed. `isInternal` is not part of the request, and the
  // answer still says true because it is built from the reply.
  const Answer answer = call("post_thread_message", R"({"threadId":" t1 ","body":"  hello ","isInternal":false})");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, kMessage);
  auto sent = fake.requests();
  // The order matters: the listing has to come first, since it supplies the "deals" that the
  // second path is built from.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/v1/threads");
  EXPECT_EQ(sent[0].query, "limit=200");
  EXPECT_EQ(sent[1].body, R"({"body":"hello"})");

  // Known now: one request, its own.
  fake.clear_requests();
  EXPECT_TRUE(call("post_thread_message", R"({"threadId":"t1","body":"hello"})").ok);
  EXPECT_EQ(fake.requests().size(), 1u);

  // The session's end forgets it.
  api::sign_out(app);
  // Signing in again is needed for the next call to go out at all; the thread remembered under the
  // earlier session must not carry over into this one.
  env.sign_in("app-token", "app-refresh");
  fake.clear_requests();
  EXPECT_TRUE(call("post_thread_message", R"({"threadId":"t1","body":"hello"})").ok);
  EXPECT_EQ(fake.count("GET", "/v1/threads"), 1u);
}

TEST_F(ThreadsTest, AThreadNobodyListedIsRefusedAfterOneListing) {
  list_t1();
  const Answer answer = call("post_thread_message", R"({"threadId":"t9","body":"hi"})");
  EXPECT_EQ(answer.json, R"("That thread is not in this workspace.")");
  // The one request is the listing. As t9 is not in it, there is no key to build a path from and
  // the message is not posted.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(ThreadsTest, RefusedBeforeAnyRequest) {
  // No thread has been listed yet, so a refusal without requests means these checks run ahead of
  // the lookup. The second case has both a blank body and an empty thread id, and the body's
  // sentence wins. The pin case that lacks `pinned` expects a refusal without naming its text.
  const vantrel::testing::Refusal cases[] = {
      {"post_thread_message", R"({"threadId":"t1","body":" \n\t "})", "An empty message has nothing to say."},
      {"edit_thread_message", R"({"threadId":"","messageId":"m1","body":"  "})", "An empty message has nothing to say."},
      {"edit_thread_message", R"({"threadId":"t1","messageId":" ","body":"x"})", "That message id is empty."},
      {"pin_thread_message", R"({"threadId":"t1","messageId":"","pinned":true})", "That message id is empty."},
      {"pin_thread_message", R"({"threadId":"t1","messageId":"m1"})"},
      {"delete_thread_message", R"({"threadId":"t1","messageId":"\u3000"})", "That message id is empty."},
      {"remove_thread_participant", R"({"threadId":"t1","userId":" "})", "That user id is empty."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

// Each command on a known thread: its one request, and the answer as the interface gets it.
TEST_F(ThreadsTest, EachThreadCommandSendsItsRequest) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* body;  // nullptr: none
    const char* answer;
    const char* reply;
  };
  // Loosely shaped replies give harmless values: an unread count sent as the string "4" reads as
  // 0, and participants given as an object read as an empty list. Some arguments stay out of the
  // request, namely `lastMessageId` and `role`; the added participant's role is empty because the
  // reply has none. Ids are trimmed and then encoded as one path segment, so "a/b" becomes a%2Fb,
  // and ".." becomes %2E%2E, which keeps it from being taken as a step up the path.
  const Case cases[] = {
      {"thread_unread_count", R"({"threadId":"t1"})", "GET", "/v1/definitions/deals/threads/t1", nullptr,
       R"({"data":{"id":"t1","definitionKey":"deals","unread":4}})", "4"},
      {"thread_unread_count", R"({"threadId":"t1"})", "GET", "/v1/definitions/deals/threads/t1", nullptr,
       R"({"data":{"unread":"4"}})", "0"},
      {"mark_thread_read", R"({"threadId":"t1","lastMessageId":"m9"})", "POST",
       "/v1/definitions/deals/threads/t1/read", "{}", R"({"ok":true})", "null"},
      {"list_thread_participants", R"({"threadId":" t1"})", "GET", "/v1/definitions/deals/threads/t1/participants",
       nullptr, R"({"data":{"userId":9}})", "[]"},
      {"add_thread_participant", R"({"threadId":"t1","userId":" 9 ","role":"owner"})", "POST",
       "/v1/definitions/deals/threads/t1/participants", R"({"userId":"9"})", R"({"data":{"userId":"9","name":"Al"}})",
       R"({"id":"t1:9","threadId":"t1","userId":"9","name":"Al","agentId":null,"role":"","canWrite":true,)"
       R"("canSeeInternal":true,"canManageParticipants":false,"joinedAt":null,"lastReadAt":null,)"
       R"("lastReadMessageId":null,"isMuted":false,"notificationPreference":"all"})"},
      {"remove_thread_participant", R"({"threadId":"t1","userId":" a/b "})", "DELETE",
       "/v1/definitions/deals/threads/t1/participants/a%2Fb", nullptr, "", "null"},
      {"edit_thread_message", R"({"threadId":"t1","messageId":"..","body":" hello"})", "PATCH",
       "/v1/definitions/deals/threads/t1/messages/%2E%2E", R"({"body":"hello"})", kMessageAnswer, kMessage},
      {"pin_thread_message", R"({"threadId":"t1","messageId":"m 1","pinned":false})", "POST",
       "/v1/definitions/deals/threads/t1/messages/m%201/pin", R"({"pinned":false})", kMessageAnswer, kMessage},
      {"delete_thread_message", R"({"threadId":"t1","messageId":"m1"})", "DELETE",
       "/v1/definitions/deals/threads/t1/messages/m1", nullptr, "{}", "null"},
  };
  list_t1();
  // Listing once up front makes t1 known; otherwise the first case would record a lookup besides
  // its own request.
  ASSERT_TRUE(fetch_threads(app, std::nullopt, 200, false).has_value());
  for (const auto& c : cases) {
    fake.on(c.method, c.path).reply(200, c.answer);
    // Clearing inside the loop drops that listing as well as the request of the previous case.
    fake.clear_requests();
    const Answer answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.ok) << c.command << ": " << answer.json;
    EXPECT_EQ(answer.json, c.reply) << c.command;
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u) << c.command;
    EXPECT_EQ(sent[0].method, c.method) << c.command;
    EXPECT_EQ(sent[0].path, c.path) << c.command;
    EXPECT_EQ(sent[0].body, c.body ? c.body : "") << c.command;
  }
}

TEST_F(ThreadsTest, ParticipantsOfAThread) {
  list_t1();
  // The participant's id is put together from thread and user as "t1:9". Being muted turns the
  // notification preference from "all" to "none", and the role keeps its capital letter without
  // granting the right to manage participants.
  fake.on("GET", "/v1/definitions/deals/threads/t1/participants")
      .reply(200, R"({"data":[{"userId":9,"role":"Owner","isMuted":true}]})");
  const Answer answer = call("list_thread_participants", R"({"threadId":"t1"})");
  EXPECT_EQ(answer.json,
            R"([{"id":"t1:9","threadId":"t1","userId":"9","name":"","agentId":null,"role":"Owner","canWrite":true,)"
            R"("canSeeInternal":true,"canManageParticipants":false,"joinedAt":null,"lastReadAt":null,)"
            R"("lastReadMessageId":null,"isMuted":true,"notificationPreference":"none"}])");
}

TEST_F(ThreadsTest, AThreadKeyFromAnIdOfAnyShapeStaysInItsSegment) {
  // Both the key and the id come from the listing and may hold reserved characters. Left
  // unencoded, the slash in "a/b?c" would add a segment and the question mark would start a query.
  fake.on("GET", "/v1/threads").reply(200, R"({"data":[{"id":"a/b?c","definitionKey":"my deals"}]})");
  fake.on("DELETE", "/v1/definitions/my%20deals/threads/a%2Fb%3Fc/messages/m1").reply(204, "");
  const Answer answer = call("delete_thread_message", R"({"threadId":"a/b?c","messageId":"m1"})");
  // A 204 with no body is a success and is answered as null.
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(fake.count("DELETE", "/v1/definitions/my%20deals/threads/a%2Fb%3Fc/messages/m1"), 1u);
}

TEST_F(ThreadsTest, TheListingsFailureIsTheAnswer) {
  fake.on("GET", "/v1/threads").reply(500, R"({"message":"down"})");
  // When the lookup itself fails, the command stops there: the failure is passed on, and no
  // request for the thread follows.
  const Answer answer = call("thread_unread_count", R"({"threadId":"t1"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(ThreadsTest, FetchingThreadsBuildsItsQuery) {
  struct Case {
    std::optional<std::string> status;
    bool mine;
    const char* query;
  };
  // The status is trimmed and then encoded, and a blank one counts as absent. `mine` appears only
  // when true, so there is no `mine=false` in the query.
  const Case cases[] = {
      {" open ", true, "limit=200&status=open&mine=true"},
      {"a b", false, "limit=200&status=a%20b"},
      {"  ", false, "limit=200"},
      {std::nullopt, true, "limit=200&mine=true"},
  };
  fake.on("GET", "/v1/threads").reply(200, R"({"data":[{"id":"t5","definitionKey":"leads"}]})");
  for (const auto& c : cases) {
    fake.clear_requests();
    auto listed = fetch_threads(app, c.status, 200, c.mine);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(fake.requests().at(0).query, c.query);
  }
  // Listing remembered t5: resolving it needs no further listing.
  fake.clear_requests();
  // The path uses "leads", known solely from the listings in the loop above, as the call below
  // passes nothing but the id.
  fake.on("POST", "/v1/definitions/leads/threads/t5/resolve")
      .reply(200, R"({"data":{"id":"t5","definitionKey":"leads","status":"resolved"}})");
  auto resolved = set_thread_resolved(app, "t5", true);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->status, "resolved");
  // The thread type is derived from the definition key: "leads" gives "lead".
  EXPECT_EQ(resolved->threadType, "lead");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"resolved":true})");
}

}  // namespace
}  // namespace vantrel::features::threads::testing
