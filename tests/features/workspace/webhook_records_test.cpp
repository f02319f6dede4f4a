/*
 * Checks the strict readers that turn the raw text of a platform answer into webhook records,
 * along with the messages they give on refusal. Each reader steps into `data`, skips members it
 * does not know, and fails on a known member that is repeated or has the wrong type, or on a
 * required one that is missing. Optional members may be left out, but most of those tested may not
 * be null. Messages end with a line and column, which most tests strip with `without_position` so
 * that they compare the reason alone.
 */
#include "features/workspace/webhook_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::features::workspace {
namespace {

// The members left out here must fall back to defaults, since this text is expected to read
// without error.
const char* const kHook = R"({"id":"w1","name":"N","url":"https://h.test","status":"active"})";

// Gives a fixed text for a webhook that read, so a case expecting a refusal fails as a plain
// mismatch and never touches an error that is not there.
std::string error_of(const Result<AppWebhook>& r) {
  return r ? std::string("(read)") : r.error().message;
}

// The reader's message up to its position: "... at line L column C".
std::string without_position(std::string message) {
  // Searches from the end, because a message can quote input that holds the same words. A message
  // without a position comes back unchanged.
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

TEST(WebhookRecords, AWebhookWithItsDefaults) {
  // `meta` comes before `data` and holds nested lists and a null, so the reader has to skip a
  // whole nested value to reach the webhook.
  auto hook = read_webhook(std::string(R"({"meta":{"a":[1,{"b":null}]},"data":)") + kHook + "}");
  ASSERT_TRUE(hook) << hook.error().message;
  EXPECT_EQ(hook->id, "w1");
  EXPECT_TRUE(hook->events.empty());
  EXPECT_EQ(hook->description, "");
  EXPECT_EQ(hook->auth_kind, "");
  // A missing description is empty text, whereas a missing header name or creation time holds no
  // value at all.
  EXPECT_FALSE(hook->auth_header_name);
  EXPECT_FALSE(hook->created_at);
}

TEST(WebhookRecords, ReadsKeysExactlyAndSkipsTheRest) {
  auto hook = read_webhook(
      R"({"data":{"\u0069d":"w1","name":"N","url":"u","status":"paused","created_at":"x","authHeaderName":null,"extra":{"deep":[[]]},"createdAt":"2026-01-01"}})");
  ASSERT_TRUE(hook) << hook.error().message;
  EXPECT_EQ(hook->id, "w1");
  EXPECT_EQ(hook->created_at.value_or(""), "2026-01-01");
  // Null is allowed for the header name and reads as unset, while a null `description` is refused
  // in the next test.
  EXPECT_FALSE(hook->auth_header_name);
}

TEST(WebhookRecords, RefusalsOfAWebhook) {
  struct Case {
    const char* data;
    const char* error;
  };
  // The order of checks shows in the messages. The first row lacks both `name` and `status`, and
  // `name` is reported. In the third row the repeated key is reported ahead of the missing
  // required members, and a first occurrence of null already counts as seen.
  const Case cases[] = {
      {R"({"id":"w1","url":"u"})", "missing field `name`"},
      {R"({"id":"w1","id":"w2","name":"N","url":"u","status":"s"})", "duplicate field `id`"},
      {R"({"authHeaderName":null,"authHeaderName":"X-Key"})", "duplicate field `authHeaderName`"},
      {R"({"id":7,"name":"N","url":"u","status":"s"})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"w","name":"N","url":"u","status":"s","description":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"w","name":"N","url":"u","status":"s","events":{}})",
       "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected struct AppWebhook"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_position(error_of(read_webhook(std::string(R"({"data":)") + c.data + "}"))), c.error)
        << c.data;
  }
}

TEST(WebhookRecords, TheEnvelope) {
  struct Case {
    const char* answer;
    const char* error;
  };
  // `data` is read in full before a second one is noticed: two empty objects fail on the missing
  // `webhook`, and the repetition is reported only when the first one reads. Text after the
  // closing brace is refused too.
  const Case cases[] = {
      {"{}", "missing field `data`"},
      {"", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct Data"},
      {R"({"data":null})", "invalid type: null, expected struct IssuedWebhook"},
      {R"({"data":{},"data":{}})", "missing field `webhook`"},
      {R"({"data":{"secret":"s","webhook":{"id":"w","name":"n","url":"u","status":"s"}},"data":{}})",
       "duplicate field `data`"},
      {R"({"data":{"secret":"s","webhook":{"id":"w","name":"n","url":"u","status":"s"}}} x)",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    auto issued = read_issued_webhook(c.answer);
    EXPECT_FALSE(issued) << c.answer;
    // The expectation above lets the loop go on after a failure, so the error is read only when
    // there is one.
    if (!issued) {
      EXPECT_EQ(without_position(issued.error().message), c.error) << c.answer;
    }
  }
  auto issued = read_issued_webhook(
      R"({"x":1,"data":{"secret":" s3cr3t ","webhook":{"id":"w","name":"n","url":"u","status":"s"}}})");
  ASSERT_TRUE(issued);
  // The secret is kept exactly as sent, with its blanks.
  EXPECT_EQ(issued->secret, " s3cr3t ");
}

TEST(WebhookRecords, TheListAndItsDefaults) {
  // Both lists are optional inside `data`, but `data` itself has to be there.
  auto desk = read_webhook_desk(R"({"data":{}})");
  ASSERT_TRUE(desk);
  EXPECT_TRUE(desk->webhooks.empty());
  EXPECT_TRUE(desk->auth_kinds.empty());
  auto listed = read_webhook_desk(std::string(R"({"data":{"authKinds":["none","bearer"],"webhooks":[)") +
                                  kHook + "]}}");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->webhooks.size(), 1u);
  EXPECT_EQ(listed->auth_kinds.size(), 2u);
  // One faulty webhook refuses the whole list.
  auto faulty = read_webhook_desk(std::string(R"({"data":{"webhooks":[)") + kHook +
                                  R"(,{"id":"w","name":"n","url":"u"}]}})");
  ASSERT_FALSE(faulty);
  EXPECT_EQ(without_position(faulty.error().message), "missing field `status`");
}

TEST(WebhookRecords, Deliveries) {
  struct Case {
    const char* delivery;
    const char* error;  // nullptr: it reads
  };
  // Numbers must fit their type: 2147483648 is one past the largest i32 and 9223372036854775808
  // one past the largest i64, and both are an invalid value. Text, null or a fraction is an
  // invalid type, even 2.0. A delivery without a response status has to leave the member out,
  // since null is refused.
  const Case cases[] = {
      {R"({"id":-1,"event":"e","outcome":"Delivered"})", nullptr},
      {R"({"id":"1","event":"e","outcome":"o"})", "invalid type: string \"1\", expected i64"},
      {R"({"id":1,"event":"e","outcome":"o","attempt":"2"})", "invalid type: string \"2\", expected i32"},
      {R"({"id":1,"event":"e","outcome":"o","attempt":2.0})",
       "invalid type: floating point `2.0`, expected i32"},
      {R"({"id":1,"event":"e","outcome":"o","responseStatus":null})", "invalid type: null, expected i32"},
      {R"({"id":1,"event":"e","outcome":"o","responseStatus":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":9223372036854775808,"event":"e","outcome":"o"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":1,"event":"e","outcome":"o","error":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"outcome":"o"})", "missing field `event`"},
  };
  for (const auto& c : cases) {
    auto rows = read_delivery_rows(std::string(R"({"data":{"deliveries":[)") + c.delivery + "]}}");
    if (!c.error) {
      ASSERT_TRUE(rows) << c.delivery << ": " << rows.error().message;
      // Only the first row reads, so these values belong to it: its id is -1, and the members it
      // leaves out become 0 or empty text.
      const auto& d = rows->deliveries.at(0);
      EXPECT_EQ(d.id, -1);
      EXPECT_EQ(d.attempt, 0);
      EXPECT_EQ(d.response_status, 0);
      EXPECT_EQ(d.error, "");
      // The outcome keeps the capital it was sent with; the reader does not change its case.
      EXPECT_NE(d.outcome, "delivered");
      continue;
    }
    ASSERT_FALSE(rows) << c.delivery;
    EXPECT_EQ(without_position(rows.error().message), c.error) << c.delivery;
  }
}

TEST(WebhookRecords, MessagesCarryTheirPosition) {
  auto hook = read_webhook("{\"data\":\n{\"id\":7}}");
  ASSERT_FALSE(hook);
  EXPECT_NE(hook.error().message.find(" at line 2 column "), std::string::npos) << hook.error().message;
}

}  // namespace
}  // namespace vantrel::features::workspace
