/*
 * Follows a record's entity word to the conversations filed under that record. A board word gives
 * the definition id directly, any other word is looked up among the definitions, and the resulting
 * id plus the row id filter the conversation list. The answers and the recorded requests are both
 * compared, because which requests go out matters as much as what comes back.
 */
#include <gtest/gtest.h>

#include "support/refusals.hpp"
#include "threads_fixture.hpp"

namespace vantrel::features::threads::testing {
namespace {

// The 32 hex digits come back as the definitionId in 8-4-4-4-12 form, so a board word needs no
// definitions lookup and only one request is sent.
constexpr const char* kBoard = "board-0123456789abcdef0123456789abcdef";

TEST_F(ThreadsTest, ARecordsConversationsAreItsFirstPage) {
  fake.on("GET", "/v1/comms/conversations")
      .reply(200, R"({"conversations":[{"id":3,"medium":"sms"},{"id":4,"last_message_at":"2026-01-02"}],"total":80})");
  const Answer answer =
      call("entity_threads", std::string(R"({"entityType":")") + kBoard + R"(","entityId":"42"})");
  EXPECT_TRUE(answer.ok) << answer.json;
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query,
            "limit=50&offset=0&definitionId=01234567-89ab-cdef-0123-456789abcdef&rowId=42");
  // Conversation 4 leads although the platform sent 3 ahead of it. Its numeric id is written as
  // text and serves as channelId too.
  EXPECT_TRUE(answer.json.starts_with(R"({"channelId":null,"conversations":[{"id":"4","channelId":"4",)")) << answer.json;
  EXPECT_NE(answer.json.find(R"("lastMessageAt":"2026-01-02")"), std::string::npos);
}

TEST_F(ThreadsTest, ARecordKindIsFoundAmongTheDefinitions) {
  // The word facility stands for the key deals, which picks d1 and not the first entry.
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[{"id":"d0","key":"leads"},{"id":"d1","key":"deals"}]})");
  fake.on("GET", "/v1/comms/conversations").reply(200, R"({"conversations":null})");
  const Answer answer = call("entity_threads", R"({"entityType":"facility","entityId":" 7"})");
  EXPECT_EQ(answer.json, R"({"channelId":null,"conversations":[]})");
  // The row id is sent with its leading space, encoded as %20.
  EXPECT_EQ(fake.requests().back().query, "limit=50&offset=0&definitionId=d1&rowId=%207");

  // Without a row id nothing is listed: the workspace's conversations are not this record's.
  fake.clear_requests();
  EXPECT_EQ(call("entity_threads", R"({"entityType":"deals","entityId":""})").json,
            R"({"channelId":null,"conversations":[]})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/v1/definitions");

  fake.clear_requests();
  // Keys are matched with their case, so Leads does not find leads.
  EXPECT_EQ(call("entity_threads", R"({"entityType":"Leads","entityId":"1"})").json,
            R"("This workspace has no Leads board yet.")");
}

TEST_F(ThreadsTest, AKindWordThatNamesNoBoardIsRefused) {
  // A word that is empty or holds a space is refused without a lookup. The word is put into the
  // sentence as given, which is why the empty one leaves two spaces. The last row shows that a
  // blank row id is an error for contacts, while entity_threads answers it with an empty list.
  const vantrel::testing::Refusal cases[] = {
      {"entity_threads", R"({"entityType":"my deals","entityId":"1"})",
       "This workspace keeps no board for my deals records."},
      {"entity_threads", R"({"entityType":"","entityId":"1"})", "This workspace keeps no board for  records."},
      {"list_comms_contacts", R"({"entity":"a b","id":"1"})", "This workspace keeps no board for a b records."},
      {"list_comms_contacts", R"({"entity":"deals","id":" "})", "That row id is empty."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

}  // namespace
}  // namespace vantrel::features::threads::testing
