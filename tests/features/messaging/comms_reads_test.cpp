/*
 * Checks the messaging commands that read settings and lists, and the one that cancels a queued
 * message. The reads are driven by a table: each entry installs a reply, calls its command without
 * arguments and checks the result and the one GET behind it. The remaining tests cover failed
 * requests, whose error text becomes the command's answer, and the cancel call with its own
 * wording for a 404.
 */
#include <gtest/gtest.h>

#include "messaging_fixture.hpp"

namespace vantrel::features::messaging::testing {
namespace {

// One GET each, its answer reshaped (or not) into the result.
struct ReadCase {
  const char* command;
  const char* path;
  // The body of a reply with status 200, so a failure in this table comes from the shape of the
  // answer and not from the status.
  const char* answer;
  const char* result;  // the whole result, or its start when `prefix`
  // Also means that the command must fail: the loop expects ok to be false for these entries, so a
  // long successful result cannot be shortened this way.
  bool prefix = false;
};

// Where the list may sit differs by command: zoom_users reads it under data, while
// list_phone_lines reads it at the top and gives an empty list when it is nested. A missing list
// is empty, but numbers given as an object is an error. Visibility defaults keep exactly
// "workspace" or "private" and drop "Private" and " private". merchant_decline is taken out of the
// emails and becomes its own flag, true when absent. An email may lack its fields, but a null
// subject_prefix or a missing sender fails.
const ReadCase kReads[] = {
    {"list_sending_inboxes", "/v1/comms/senders", R"({"data":[1]})", R"({"data":[1]})"},
    {"list_sending_inboxes", "/v1/comms/senders", "", "null"},
    {"list_mailboxes", "/v1/mailboxes",
     R"({"data":[{"address":" a@b ","provider":"google","mine":true,"watching":true,"last_synced_at":"",)"
     R"("created_at":"2024-01-02"},7]})",
     R"([{"email":" a@b ","provider":"google","mine":true,"hasRefreshToken":true,"expiresAt":"",)"
     R"("updatedAt":"2024-01-02"},)"
     R"({"email":"","provider":"","mine":false,"hasRefreshToken":false,"expiresAt":"","updatedAt":""}])"},
    {"list_mailboxes", "/v1/mailboxes", R"([{"address":"a@b"}])", "[]"},
    {"comms_inboxes", "/v1/comms/inboxes", R"({"data":{"inboxes":[{"medium":"sms"}]}})", "[]"},
    {"comms_inboxes", "/v1/comms/inboxes",
     R"([{"medium":" sms ","account_identifier":"+1","members":[{"account_id":"a","display_name":" "},)"
     R"({"accountId":" "}],"owner_account_ids":["o"]},{}])",
     R"([{"medium":"sms","accountIdentifier":"+1","members":[{"accountId":"a","displayName":null,"addedAt":null}],)"
     R"("ownerAccountIds":["o"]},{"medium":"internal","accountIdentifier":"","members":[],"ownerAccountIds":[]}])"},
    {"comms_inboxes", "/v1/comms/inboxes", R"({"inboxes":[{"medium":"sms"},{"medium":7}]})",
     R"("unexpected response shape: )", true},
    // Both spellings of one field in one object are a repeated key.
    {"comms_inboxes", "/v1/comms/inboxes", R"({"inboxes":[{"accountIdentifier":"a","account_identifier":"b"}]})",
     R"("unexpected response shape: )", true},
    {"comms_visibility_defaults", "/v1/comms/settings/visibility",
     R"({"defaults":{"a":"workspace","b":"Private","c":" private","d":true,"e":"private"}})",
     R"({"defaults":{"a":"workspace","e":"private"}})"},
    {"comms_visibility_defaults", "/v1/comms/settings/visibility", R"({"data":{"defaults":{"a":"private"}}})",
     R"({"defaults":{}})"},
    {"list_phone_lines", "/v1/comms/numbers", R"({"numbers":[{"id":1},"x"]})", R"([{"id":1},"x"])"},
    {"list_phone_lines", "/v1/comms/numbers", R"({"data":{"numbers":[1]}})", "[]"},
    {"list_phone_lines", "/v1/comms/numbers", R"({"numbers":null})", "[]"},
    {"list_phone_lines", "/v1/comms/numbers", R"({"numbers":{"id":1}})",
     R"("The numbers came back in a shape this app does not know: )", true},
    {"zoom_users", "/v1/integrations/zoom/users",
     R"({"data":{"users":[{"id":"z1","name":"Zed","email":"z@x","memberName":"","memberEmail":"m@x"},)"
     R"({"id":5,"extension":"12"}]}})",
     R"([{"zoom_user_id":"z1","zoom_user_name":"Zed","zoom_user_email":"z@x","extension_number":null,)"
     R"("mapped_user_name":"m@x","mapped_user_email":"m@x","mapping_enabled":true},)"
     R"({"zoom_user_id":"","zoom_user_name":"","zoom_user_email":"","extension_number":"12",)"
     R"("mapped_user_name":null,"mapped_user_email":null,"mapping_enabled":false}])"},
    {"zoom_users", "/v1/integrations/zoom/users", R"([{"id":"z1"}])", "[]"},
    {"automated_emails", "/v1/workspace/automated-emails",
     R"({"data":{"emails":{"z":{"enabled":true,"extra":1},"merchant_decline":{"enabled":false},)"
     R"("a":{"subject_prefix":"P","introduction":"I"}},"sender":{"name":"S","reply_to":"r@x"}}})",
     R"({"emails":{"a":{"enabled":false,"subject_prefix":"P","introduction":"I"},)"
     R"("z":{"enabled":true,"subject_prefix":"","introduction":""}},"merchant_decline_enabled":false})"},
    {"automated_emails", "/v1/workspace/automated-emails",
     R"({"data":{"emails":{"a":{"enabled":true}},"sender":{"name":"S","reply_to":"r"}}})",
     R"({"emails":{"a":{"enabled":true,"subject_prefix":"","introduction":""}},"merchant_decline_enabled":true})"},
    {"automated_emails", "/v1/workspace/automated-emails", R"({"data":{"emails":{}}})",
     R"("unexpected response shape: )", true},
    {"automated_emails", "/v1/workspace/automated-emails",
     R"({"data":{"emails":{"a":{"subject_prefix":null}},"sender":{"name":"S","reply_to":"r"}}})",
     R"("unexpected response shape: )", true},
    {"automated_emails", "/v1/workspace/automated-emails",
     R"({"data":{"emails":{},"sender":{"name":"S"}}})", R"("unexpected response shape: )", true},
};

TEST_F(MessagingTest, CommsReadsShapeTheirAnswers) {
  for (const auto& c : kReads) {
    // Several entries use the same path, so the reply is replaced for each one.
    fake.on("GET", c.path).reply(200, c.answer);
    // Without this, requests from earlier entries would still be in the log when only_request
    // looks for this one.
    fake.clear_requests();
    const Answer answer = call(c.command);
    if (c.prefix) {
      // Just the fixed opening is compared; the detail that follows it is left open.
      EXPECT_TRUE(answer.json.starts_with(c.result)) << c.command << " " << c.answer << " -> " << answer.json;
      EXPECT_FALSE(answer.ok) << c.command;
    } else {
      EXPECT_EQ(answer.json, c.result) << c.command << " " << c.answer;
      EXPECT_TRUE(answer.ok) << c.command;
    }
    const auto request = only_request();
    EXPECT_EQ(request.method, "GET") << c.command;
    EXPECT_EQ(request.target, c.path) << c.command;
    EXPECT_EQ(request.body, "") << c.command;
  }
}

// The server's own message reaches the caller as the sentence, here for a 404.
TEST_F(MessagingTest, AReadsFailureIsTheRequestsSentence) {
  fake.on("GET", "/v1/comms/numbers").reply(404, R"({"error":{"message":"No numbers here."}})");
  EXPECT_EQ(call("list_phone_lines").json, sentence("No numbers here."));
  // An empty body is a failure for this command, though with different wording from a wrong shape.
  // For list_sending_inboxes the same body gives null.
  fake.on("GET", "/v1/workspace/automated-emails").reply(200, "");
  const Answer empty = call("automated_emails");
  EXPECT_FALSE(empty.ok);
  EXPECT_FALSE(empty.json.starts_with(R"("unexpected response shape: )")) << empty.json;
}

TEST_F(MessagingTest, CancellingAQueuedMessage) {
  // The reply's body is not read on success, so text that is not JSON still gives null.
  fake.on("POST", "/v1/comms/messages/42/cancel").reply(200, "not json");
  const Answer done = call("cancel_queued_message", R"({"messageId":42,"medium":"sms"})");
  EXPECT_EQ(done.json, "null");
  const auto request = only_request();
  // The POST carries an empty JSON object and its content type, although there is nothing to tell
  // the server beyond the path.
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.headers.find("Content-Type").value_or(""), "application/json");
  // The medium changes nothing in the request.
  fake.clear_requests();
  call("cancel_queued_message", R"({"messageId":42,"medium":"email"})");
  EXPECT_EQ(only_request().target, "/v1/comms/messages/42/cancel");
  // The id goes into the path as it is, including a minus sign. The medium can be left out, and a
  // 204 without a body is a success too.
  fake.on("POST", "/v1/comms/messages/-5/cancel").reply(204);
  EXPECT_EQ(call("cancel_queued_message", R"({"messageId":-5})").json, "null");

  // For a 404 the server's message is replaced by a sentence about the queue, since the message
  // may have been sent in the meantime.
  fake.on("POST", "/v1/comms/messages/42/cancel").reply(404, R"({"error":{"message":"Gone from the queue."}})");
  EXPECT_EQ(call("cancel_queued_message", R"({"messageId":42})").json,
            sentence("That message is no longer waiting to be sent — it may already have gone."));
  // Other failures keep the general wording; with no body to quote, that is the status line.
  fake.on("POST", "/v1/comms/messages/42/cancel").reply(409);
  EXPECT_EQ(call("cancel_queued_message", R"({"messageId":42})").json, sentence("HTTP 409 Conflict"));

  fake.clear_requests();
  // The id must be a whole number and not text or a fraction. The medium must be text when given,
  // even though it does not affect the request. None of the three calls reaches the server.
  for (const char* refused : {R"({"messageId":"42"})", R"({"messageId":42.5})", R"({"messageId":42,"medium":1})"})
    EXPECT_FALSE(call("cancel_queued_message", refused).ok) << refused;
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::messaging::testing
