/*
 * Drives the thread commands through listing, reading messages, resolving, archiving, reopening
 * and deleting. A listing remembers which definition each thread is filed under, and the later
 * commands build their routes from that memory. A thread not yet remembered is first looked for
 * with one request to the workspace list. The tests therefore check the number and order of
 * requests, not just the answers.
 */
#include <gtest/gtest.h>

#include "support/refusals.hpp"
#include "threads_fixture.hpp"

namespace vantrel::features::threads::testing {
namespace {

// What a row with only id, definitionKey and rowId turns into: missing texts become empty, missing
// times null and missing counts 0, while deals is shown as facility.
constexpr const char* kThreadT1 =
    R"({"id":"t1","threadType":"facility","entityType":"facility","entityId":"42","subject":"","status":"",)"
    R"("createdById":"","createdByType":"user","messageCount":0,"participantCount":0,"lastMessageAt":null,)"
    R"("resolvedAt":null,"archivedAt":null,"createdAt":null,"updatedAt":null,"unread":0})";

TEST_F(ThreadsTest, ARecordsThreadsComeFromItsOwnRouteWithoutAQuery) {
  // With both an entity type and an id, the record's own route is used. Both are trimmed and deal
  // becomes deals. Status, user, limit and thread type are dropped, as the bare target below
  // shows.
  fake.on("GET", "/v1/definitions/deals/rows/42/threads")
      .reply(200, R"({"data":[{"id":"t1","definitionKey":"deals","rowId":"42"}]})");
  const Answer answer = call(
      "list_threads",
      R"({"entityType":" deal ","entityId":" 42 ","status":"open","userId":"u","limit":500,"threadType":"x"})");
  EXPECT_EQ(answer.json, std::string(R"({"threads":[)") + kThreadT1 + R"(],"total":1,"hasNext":false})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/definitions/deals/rows/42/threads");

  // The listing remembered t1: resolving and archiving it send the same single request.
  fake.on("POST", "/v1/definitions/deals/threads/t1/resolve")
      .reply(200, R"({"data":{"id":"t1","definitionKey":"deals","rowId":"42"}})");
  // Reopening uses the same route with resolved set to false. One request per command shows that
  // the definition came from memory; a lookup would have added a request to /v1/threads.
  for (const char* command : {"resolve_thread", "archive_thread", "reopen_thread"}) {
    fake.clear_requests();
    const Answer changed = call(command, R"({"threadId":" t1 "})");
    EXPECT_EQ(changed.json, kThreadT1) << command;
    ASSERT_EQ(fake.requests().size(), 1u) << command;
    EXPECT_EQ(fake.requests()[0].target, "/v1/definitions/deals/threads/t1/resolve") << command;
    EXPECT_EQ(fake.requests()[0].body,
              std::string(command) == "reopen_thread" ? R"({"resolved":false})" : R"({"resolved":true})");
  }
}

TEST_F(ThreadsTest, TheWorkspaceListCarriesPageSizeStatusAndMine) {
  struct Case {
    const char* payload;
    const char* query;
  };
  // These payloads lack a usable type and id pair, so they go to the workspace list. The limit
  // defaults to 50 and is held within 1 to 200: 0 becomes 1, 201 becomes 200, and 4294967295, the
  // largest u32, still parses and becomes 200. Status is trimmed, encoded and left out when blank.
  // A userId given as text, even empty, adds mine=true, but null does not.
  const Case cases[] = {
      {R"({"status":"  needs review  ","userId":""})", "limit=50&status=needs%20review&mine=true"},
      {R"({"entityType":"lead","entityId":"  ","limit":0})", "limit=1"},
      {R"({"entityId":"42","limit":201,"status":" "})", "limit=200"},
      {R"({"entityType":"deal","limit":4294967295,"userId":null})", "limit=200"},
      {R"({"limit":200,"status":"a&b=c"})", "limit=200&status=a%26b%3Dc"},
  };
  // The data member is an object where a list belongs, which reads as an empty page and not as an
  // error.
  fake.on("GET", "/v1/threads").reply(200, R"({"data":{"id":"t1"}})");
  for (const auto& c : cases) {
    fake.clear_requests();
    const Answer answer = call("list_threads", c.payload);
    EXPECT_EQ(answer.json, R"({"threads":[],"total":0,"hasNext":false})") << c.payload;
    ASSERT_EQ(fake.requests().size(), 1u) << c.payload;
    EXPECT_EQ(fake.requests()[0].path, "/v1/threads") << c.payload;
    EXPECT_EQ(fake.requests()[0].query, c.query) << c.payload;
  }
}

TEST_F(ThreadsTest, ThePageCommandsRefuseBeforeSending) {
  // A limit that is negative or fractional is refused as an argument, unlike 0 or 201, which are
  // adjusted and sent.
  const vantrel::testing::Refusal cases[] = {
      {"list_threads", R"({"limit":-1})",
       "invalid args `limit` for command `list_threads`: invalid value: integer `-1`, expected u32"},
      {"list_threads", R"({"limit":1.5})", "invalid args `limit` for command `list_threads`: ..."},
      {"list_threads", R"({"offset":-1})", "invalid args `offset` for command `list_threads`: ..."},
      {"list_thread_messages", R"({"threadId":"t1","canSeeInternal":"yes"})",
       "invalid args `canSeeInternal`..."},
      {"archive_thread", R"({})",
       "invalid args `threadId` for command `archive_thread`: command archive_thread missing required key "
       "threadId"},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

TEST_F(ThreadsTest, MessagesAndDeletionOfAListedThread) {
  // The slash in the id must travel as %2F, or it would split the route into another segment.
  fake.on("GET", "/v1/threads").reply(200, R"({"data":[{"id":"a/b","definitionKey":"deals"}]})");
  // The first reply serves one call and the second serves those after it. In the second, the
  // number 7 is no message object but still counts, giving a total of 2.
  fake.on("GET", "/v1/definitions/deals/threads/a%2Fb/messages")
      .reply(200, R"({"data":{}})")
      .times(1)
      .reply(200, R"({"data":[{"id":"m1","body":"hi"},7]})");
  fake.on("DELETE", "/v1/definitions/deals/threads/a%2Fb").reply(200, R"({"data":{"deleted":true}})");

  Answer answer = call("list_thread_messages", R"({"threadId":"a/b","limit":0})");
  EXPECT_EQ(answer.json, R"({"messages":[],"total":0,"hasNext":false})");
  answer = call("list_thread_messages", R"({"threadId":" a/b"})");
  EXPECT_TRUE(answer.json.starts_with(R"({"messages":[{"id":"m1",)")) << answer.json;
  EXPECT_TRUE(answer.json.ends_with(R"(],"total":2,"hasNext":false})")) << answer.json;
  answer = call("delete_thread", R"({"threadId":"a/b "})");
  EXPECT_EQ(answer.json, "null");

  // Four requests for three commands: only the first command had to look the thread up. That
  // lookup asks for 200 threads, the message limit 0 is raised to 1, and a missing limit becomes
  // 50.
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].query, "limit=200");
  EXPECT_EQ(sent[1].query, "limit=1");
  EXPECT_EQ(sent[2].query, "limit=50");
  EXPECT_EQ(sent[3].method, "DELETE");
  EXPECT_EQ(sent[3].body, "");

  // The deleted thread stays placed; an unlisted one is looked for once and refused.
  fake.clear_requests();
  answer = call("resolve_thread", R"({"threadId":"t9"})");
  EXPECT_EQ(answer.json, R"("That thread is not in this workspace.")");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/v1/threads?limit=200");
}

}  // namespace
}  // namespace vantrel::features::threads::testing
