/*
 * Covers sending, listing, reading and marking conversations as read, checking both the request
 * that goes out and the reshaped answer. Gaps in a platform answer are filled with defaults, while
 * a list of the wrong type becomes an error that names what failed to parse. Refusals come last in
 * the sending test, after the request log is emptied, so that they can be shown to send nothing.
 */
#include <gtest/gtest.h>

#include "conversations_fixture.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::conversations::testing {
namespace {

TEST_F(ConversationsTest, SendingTrimsTheContentAndKeepsTheSubjectForEmailOnly) {
  fake.on("POST", "/v1/comms/conversations/42/messages").reply(200, R"({"id":7,"content":" hi ","direction":"outbound"})");
  const Answer answer = call("send_conversation_message",
                             R"({"conversationId":42,"content":"  hi  ","subject":" Re ","medium":"sms","attachments":[]})");
  // The numeric id becomes text and the body is trimmed. The medium reads internal although sms
  // was asked for, because it comes from the reply, which has none.
  EXPECT_EQ(answer.json,
            R"({"id":"7","body":"hi","htmlBody":null,"subject":null,"senderName":"","senderKind":"system",)"
            R"("direction":"outbound","medium":"internal","status":"sent","sentAt":"","attachmentCount":0,"attachments":[]})");
  // The subject is dropped because the medium is sms, and the empty attachment list is accepted
  // but not sent.
  EXPECT_EQ(fake.requests().back().body, R"({"content":"hi"})");

  struct Case {
    const char* medium;  // the payload's medium member, or "" for none
    const char* body;
  };
  // No medium counts as email, and case is ignored, but "email " with its trailing blank is not
  // email and loses the subject.
  const Case cases[] = {
      {"", R"({"content":"hi","subject":"Re"})"},
      {R"(,"medium":"Email")", R"({"content":"hi","subject":"Re"})"},
      {R"(,"medium":"email ")", R"({"content":"hi"})"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(call("send_conversation_message",
                     std::string(R"({"conversationId":42,"content":"hi","subject":" Re ")") + c.medium + "}")
                    .ok);
    EXPECT_EQ(fake.requests().back().body, c.body) << c.medium;
  }
  // An empty 200 reply means the platform accepted the message but it cannot be shown, so the
  // error still says that it was sent.
  fake.on("POST", "/v1/comms/conversations/43/messages").reply(200, "");
  EXPECT_TRUE(call("send_conversation_message", R"({"conversationId":43,"content":"hi"})")
                  .json.starts_with(R"("The message was sent but came back in a shape this app does not know: )"));

  // The second case has both blank content and an attachment, which fixes the order: content is
  // checked first. The third shows that a conversation id given as text is refused.
  const vantrel::testing::Refusal refused[] = {
      {"send_conversation_message",
       R"({"conversationId":42,"content":"hi","attachments":[{"name":"a","mime":"b","data_b64":""}]})",
       "Attachments do not ride this workspace's messages yet — the message was NOT sent."},
      {"send_conversation_message",
       R"({"conversationId":42,"content":" \n","attachments":[{"name":"a","mime":"b","data_b64":""}]})",
       "Write something to send."},
      {"conversation_messages", R"({"conversationId":"1"})"},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

TEST_F(ConversationsTest, ListingSortsAndCountsThePage) {
  // The replies arrive out of order, two of them without a date, and the records repeat a key,
  // once with a blank in front.
  fake.on("GET", "/v1/comms/conversations")
      .reply(200, R"({"conversations":[{"id":9},{"id":2,"last_message_at":"2026-03-02"},{"id":10},)"
                  R"({"id":4,"last_message_at":"2026-03-03","records":[{"definition_key":" leads"},{"definition_key":"leads"},)"
                  R"({"definition_key":""},{"definition_key":"deals"}],"last_message_status":" sent "}],"total":200})");
  const Answer answer = call("list_conversations", R"({"page":3,"connected":false})");
  // Pages count from 1 and hold 50, so page 3 starts at (3 - 1) * 50 = 100.
  EXPECT_EQ(fake.requests().back().query, "limit=50&offset=100&connected=false");
  // Keys are trimmed, empty ones dropped and repeats merged in order, leaving leads and deals; the
  // first one becomes entityType.
  EXPECT_NE(answer.json.find(
                R"({"conversations":[{"id":"4","channelId":"4","channelName":"","entityType":"leads","boardKeys":["leads","deals"],)"),
            std::string::npos)
      << answer.json;
  const auto id_at = [&](const char* id) { return answer.json.find(std::string(R"({"id":")") + id + "\""); };
  // The newest message comes first and undated threads go last. Among those, 10 comes before 9
  // although 9 arrived first.
  EXPECT_LT(id_at("4"), id_at("2"));
  EXPECT_LT(id_at("2"), id_at("10"));
  EXPECT_LT(id_at("10"), id_at("9"));
  EXPECT_NE(answer.json.find(R"("lastMessageStatus":"sent")"), std::string::npos);
  EXPECT_NE(answer.json.find(R"("lastMessageAt":null,"lastMessagePreview":null,"subject":null,"lastMessageDirection":null,"unreadCount":0)"),
            std::string::npos);
  // hasNext compares the offset plus the rows received with the total: 100 + 4 is below 200.
  EXPECT_TRUE(answer.json.ends_with(R"(],"channelTotal":200,"hasNext":true})"));

  fake.on("GET", "/v1/comms/conversations").reply(200, R"({"conversations":null,"total":7})");
  // Page 0 reads from the start like page 1, and a null list counts as empty. hasNext is true
  // because 0 + 0 is below 7.
  EXPECT_EQ(call("list_conversations", R"({"page":0})").json, R"({"conversations":[],"channelTotal":7,"hasNext":true})");
  EXPECT_EQ(fake.requests().back().query, "limit=50&offset=0");
  fake.on("GET", "/v1/comms/conversations").reply(200, R"({"conversations":[],"total":12.0})");
  // The largest 32-bit page gives 4294967294 * 50 = 214748364700, which needs 64-bit arithmetic.
  // The total 12.0 is not an integer and reads as 0.
  EXPECT_EQ(call("list_conversations", R"({"page":4294967295})").json,
            R"({"conversations":[],"channelTotal":0,"hasNext":false})");
  EXPECT_EQ(fake.requests().back().query, "limit=50&offset=214748364700");
  // An object in place of the list is an error, unlike the null above.
  fake.on("GET", "/v1/comms/conversations").reply(200, R"({"conversations":{}})");
  EXPECT_TRUE(call("list_conversations", R"({"page":1})")
                  .json.starts_with(R"("The conversations came back in a shape this app does not know: )"));
}

TEST_F(ConversationsTest, MessagesOfAConversation) {
  fake.on("GET", "/v1/comms/conversations/-3/messages")
      .reply(200, R"({"messages":[{"id":1,"text":{"media_count":2},"occurred_at":" t","delivery":{"attempts":0}}]})");
  // media_count sets attachmentCount although there are no attachments to list, and sentAt keeps
  // its blank. The delivery key appears because the reply has one; the sent message above had
  // none.
  EXPECT_EQ(call("conversation_messages", R"({"conversationId":-3,"medium":"sms"})").json,
            R"([{"id":"1","body":"","htmlBody":null,"subject":null,"senderName":"","senderKind":"system","direction":"inbound",)"
            R"("medium":"internal","status":"sent","sentAt":" t","attachmentCount":2,"attachments":[],)"
            R"("delivery":{"state":"","attempts":0,"claimedAt":null,"nextAttemptAt":null,"settledAt":null,"error":null}}])");
  // The medium is accepted but does not reach the query.
  EXPECT_EQ(fake.requests().back().query, "limit=100");
  fake.on("GET", "/v1/comms/conversations/4/messages").reply(200, R"({"messages":{}})");
  EXPECT_TRUE(call("conversation_messages", R"({"conversationId":4})")
                  .json.starts_with(R"("The messages came back in a shape this app does not know: )"));
  fake.on("POST", "/v1/comms/conversations/4/read").reply(200, R"({"ok":1})");
  // The reply's content is ignored, and the medium is left out of the empty body.
  EXPECT_EQ(call("mark_conversation_read", R"({"conversationId":4,"medium":"x"})").json, "null");
  EXPECT_EQ(fake.requests().back().body, "{}");
}

}  // namespace
}  // namespace vantrel::features::conversations::testing
