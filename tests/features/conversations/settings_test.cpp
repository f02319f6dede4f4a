/*
 * Checks the template, visibility and shared inbox commands by the requests they send and the
 * answers they give back. Template commands pass the platform's answer through whole, while the
 * others rebuild it and drop or refuse what does not fit. Adding or removing a member is a write
 * followed by a fresh read of the inbox list. Each test empties the request log before its
 * refusals, so that earlier requests cannot be taken for theirs.
 */
#include <gtest/gtest.h>

#include "conversations_fixture.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::conversations::testing {
namespace {

// One request each, the platform's answer handed back whole.
TEST_F(ConversationsTest, TemplateRelays) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* query;
    const char* body;  // nullptr: none
  };
  // The input travels as given, even null, and objects are written with their keys in order. A
  // channel is percent-encoded with its blanks kept: " a&b#c " becomes %20a%26b%23c%20. In a
  // preview, missing texts become empty and a missing or null values becomes an empty object, but
  // a list is passed on.
  const Case cases[] = {
      {"app_add_message_template", R"({"input":null})", "POST", "/v1/message-templates", "", "null"},
      {"app_add_message_template", R"({"input":{"b":1,"a":[]}})", "POST", "/v1/message-templates", "",
       R"({"a":[],"b":1})"},
      {"app_update_message_template", R"({"id":5,"patch":{"name":"x"}})", "PATCH", "/v1/message-templates/5", "",
       R"({"name":"x"})"},
      {"app_delete_message_template", R"({"id":-3})", "DELETE", "/v1/message-templates/-3", "", nullptr},
      {"app_set_default_message_template", R"({"id":4})", "POST", "/v1/message-templates/4/set-default", "",
       nullptr},
      {"app_seed_default_templates", R"({"channel":"sms"})", "POST", "/v1/message-templates/seed-defaults",
       "channel=sms", nullptr},
      {"app_seed_default_templates", R"({"channel":" a&b#c "})", "POST", "/v1/message-templates/seed-defaults",
       "channel=%20a%26b%23c%20", nullptr},
      {"app_preview_message_template", R"({"id":7})", "POST", "/v1/message-templates/7/preview", "",
       R"({"definitionKey":"","rowId":"","values":{}})"},
      {"app_preview_message_template", R"({"id":7,"definitionKey":" ","rowId":"r","values":[1,2]})", "POST",
       "/v1/message-templates/7/preview", "", R"({"definitionKey":" ","rowId":"r","values":[1,2]})"},
      {"app_preview_message_template", R"({"id":7,"values":null})", "POST", "/v1/message-templates/7/preview", "",
       R"({"definitionKey":"","rowId":"","values":{}})"},
  };
  // The data wrapper is part of the expected answer, since these commands do not unwrap it.
  const std::string whole = R"({"data":{"id":1}})";
  for (const auto& c : cases) {
    fake.on(c.method, c.path).reply(200, whole);
    // The log grows with each call, so it is emptied to let the size check below count this case
    // alone.
    fake.clear_requests();
    const Answer answer = call(c.command, c.payload);
    EXPECT_EQ(answer.json, whole) << c.command << " " << c.payload;
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u) << c.command;
    EXPECT_EQ(sent[0].method, c.method) << c.command;
    EXPECT_EQ(sent[0].path, c.path) << c.command;
    EXPECT_EQ(sent[0].query, c.query) << c.command;
    // A request without a body is recorded as empty text, so nullptr is compared as "".
    EXPECT_EQ(sent[0].body, c.body ? c.body : "") << c.command << " " << c.payload;
    // The same command is run again with an empty 200 reply, which must come back as null.
    fake.on(c.method, c.path).reply(200, "");
    EXPECT_EQ(call(c.command, c.payload).json, "null") << c.command;
  }
  // Ids must be whole JSON numbers: neither 2.5 nor the text "12" will do. A rowId, in turn, must
  // be text.
  const vantrel::testing::Refusal refused[] = {
      {"app_delete_message_template", R"({"id":2.5})"},
      {"app_delete_message_template", R"({"id":"12"})"},
      {"app_preview_message_template", R"({"id":7,"rowId":3})"},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

TEST_F(ConversationsTest, Visibility) {
  fake.on("PUT", "/v1/comms/settings/visibility")
      .reply(200, R"({"defaults":{"w":"workspace","c":"private","x":"PRIVATE","n":7}})");
  // Only the exact words private and workspace survive, so "PRIVATE" and 7 are dropped. What is
  // kept comes back in key order.
  EXPECT_EQ(call("save_comms_visibility_defaults", R"({"defaults":[1]})").json,
            R"({"defaults":{"c":"private","w":"workspace"}})");
  // The defaults are sent on unchecked, even when they are a list.
  EXPECT_EQ(fake.requests().back().body, R"({"defaults":[1]})");
  fake.on("PUT", "/v1/comms/settings/visibility").reply(200, R"({"data":{"defaults":{"a":"private"}}})");
  // The defaults are looked for at the top level; under data they are not found and the answer is
  // empty.
  EXPECT_EQ(call("save_comms_visibility_defaults", R"({"defaults":{}})").json, R"({"defaults":{}})");

  fake.on("PATCH", "/v1/comms/conversations/6/visibility").reply(200, R"({"id":6,"visibility":"private"})");
  const Answer answer =
      call("set_conversation_visibility", R"({"conversationId":6,"visibility":"private","medium":"IMESSAGE"})");
  EXPECT_TRUE(answer.json.starts_with(R"({"id":"6","channelId":"6",)")) << answer.json;
  EXPECT_TRUE(answer.json.ends_with(R"("unreadCount":0,"isPinned":false,"visibility":"private"})")) << answer.json;
  EXPECT_EQ(fake.requests().back().body, R"({"visibility":"private"})");
  // The leading blank keeps " imessage" from being recognised as iMessage, so the workspace
  // setting goes through. Case alone does not have this effect, as the first refusal below shows.
  EXPECT_TRUE(call("set_conversation_visibility", R"({"conversationId":6,"visibility":"workspace","medium":" imessage"})").ok);
  fake.on("PATCH", "/v1/comms/conversations/7/visibility").reply(200, R"({"id":"7"})");
  // A reply with a text id and no visibility is reported as an unknown shape instead of being
  // filled with defaults.
  EXPECT_TRUE(call("set_conversation_visibility", R"({"conversationId":7,"visibility":"private"})")
                  .json.starts_with(R"("unexpected response shape: )"));

  // The value is checked before the medium: "Workspace" with a capital gets the general refusal
  // although the medium names iMessage.
  const vantrel::testing::Refusal refused[] = {
      {"set_conversation_visibility", R"({"conversationId":6,"visibility":"workspace","medium":"iMessage"})",
       "iMessages are always private to the person whose Mac they came from. There is no workspace setting for "
       "this medium."},
      {"set_conversation_visibility", R"({"conversationId":6,"visibility":"Workspace","medium":"imessages"})",
       "A thread is either private or visible to the workspace."},
      {"set_conversation_visibility", R"({"conversationId":6,"visibility":"team"})",
       "A thread is either private or visible to the workspace."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

TEST_F(ConversationsTest, SharedInboxMembers) {
  const char* list = R"({"inboxes":[{"account_identifier":"+1 555","members":[{"account_id":"a/b"},{"account_id":" "}]}]})";
  // The identifier and the account id are encoded as single segments: + becomes %2B, the blank %20
  // and the slash %2F.
  fake.on("PUT", "/v1/comms/inboxes/internal/%2B1%20555/members/a%2Fb").reply(200, "{}");
  fake.on("GET", "/v1/comms/inboxes").reply(200, list);
  // The answer is picked out of the list read after the PUT. That inbox names no medium and counts
  // as internal, and the member with a blank account id is left out.
  EXPECT_EQ(call("add_inbox_member", R"({"medium":"internal","identifier":"+1 555","accountId":"a/b"})").json,
            R"({"medium":"internal","accountIdentifier":"+1 555","members":[{"accountId":"a/b","displayName":null,"addedAt":null}],"ownerAccountIds":[]})");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, "{}");

  fake.on("PUT", "/v1/comms/inboxes/Internal/%2B1%20555/members/a%2Fb").reply(200, "{}");
  // The medium goes into the path as typed and is then compared by case, so "Internal" does not
  // match the listed internal inbox. By then the PUT has already been sent.
  EXPECT_EQ(call("add_inbox_member", R"({"medium":"Internal","identifier":"+1 555","accountId":"a/b"})").json,
            R"("the updated Internal inbox +1 555 was not returned")");

  fake.on("DELETE", "/v1/comms/inboxes/sms/x/members/m1").reply(204, "");
  // Removing a member returns the whole list, so the inbox that was changed need not be in it.
  EXPECT_EQ(call("remove_inbox_member", R"({"medium":"sms","identifier":"x","accountId":"m1"})").json,
            R"([{"medium":"internal","accountIdentifier":"+1 555","members":[{"accountId":"a/b","displayName":null,"addedAt":null}],"ownerAccountIds":[]}])");
  fake.on("GET", "/v1/comms/inboxes").reply(200, R"({"inboxes":"none"})");
  // Text where the list should be reads as no inboxes, not as an error.
  EXPECT_EQ(call("remove_inbox_member", R"({"medium":"sms","identifier":"x","accountId":"m1"})").json, "[]");
  // One entry gives the account key in both spellings, and the answer is reported as an unknown
  // shape.
  fake.on("GET", "/v1/comms/inboxes").reply(200, R"([{"accountIdentifier":"a","account_identifier":"a"}])");
  EXPECT_TRUE(call("remove_inbox_member", R"({"medium":"sms","identifier":"x","accountId":"m1"})")
                  .json.starts_with(R"("unexpected response shape: )"));

  fake.on("PUT", "/v1/comms/inboxes/email/a%40x.com/visibility").reply(200, R"({"defaults":{"email:a@x.com":"workspace"}})");
  // Unlike a thread's visibility, an inbox's is not checked here: "odd" is sent and the platform
  // decides.
  EXPECT_EQ(call("set_inbox_visibility", R"({"medium":"email","identifier":"a@x.com","visibility":"odd"})").json,
            R"({"defaults":{"email:a@x.com":"workspace"}})");
  EXPECT_EQ(fake.requests().back().body, R"({"visibility":"odd"})");

  // Each of these values would become a path segment, so a blank one is refused before a route is
  // built.
  const vantrel::testing::Refusal refused[] = {
      {"add_inbox_member", R"({"medium":"sms","identifier":"x","accountId":" "})", "That account id is empty."},
      {"remove_inbox_member", R"({"medium":"","identifier":"x","accountId":"a"})", "That inbox medium is empty."},
      {"set_inbox_visibility", R"({"medium":"sms","identifier":" ","visibility":"private"})", "That inbox id is empty."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

}  // namespace
}  // namespace vantrel::features::conversations::testing
