/*
 * Drives the webhook commands through the fixture's call() against a fake platform and checks both
 * ends: the JSON body that reaches the platform, and the JSON text the command hands back. Replies
 * are registered before the call that needs them, and the recorded requests are read afterwards.
 * Most comparisons are of whole strings, so key order and the difference between null and an empty
 * value are part of what is checked. Refused calls go through error_of, which also expects the
 * answer to have failed.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class Webhooks : public WorkspaceTest {};

constexpr const char* kIssued =
    R"({"data":{"webhook":{"id":"w1","name":"n","url":"u","status":"active"},"secret":"whsec"}})";
// What kIssued turns into: `url` comes back as `endpoint_url`, the status "active" as `is_active`
// true, and fields the platform left out as "none", false, empty or null.
constexpr const char* kIssuedView =
    R"({"webhook":{"id":"w1","name":"n","endpoint_url":"u","event_types":[],"auth_type":"none",)"
    R"("auth_header_name":"","credential_set":false,"is_active":true,"description":"","created_at":null,)"
    R"("updated_at":null},"secret":"whsec"})";

TEST_F(Webhooks, ACreationSendsItsFourKeysAndHandsTheSecretOnOnce) {
  vantrel::testing::LogCapture log;
  fake.on("POST", "/v1/webhooks").reply(200, kIssued);
  // The wrongly typed values must not reach the platform: 1 and null drop out of `event_types`,
  // leaving ["a","b"], and the number 7 for `endpoint_url` goes out as an empty `url`.
  const Answer answer = call(
      "create_webhook",
      R"({"fields":{"name":"n","event_types":["a",1,null,"b"],"auth_type":"bearer","auth_value":"S3CRET","endpoint_url":7}})");
  EXPECT_EQ(answer.json, kIssuedView);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests().front().body,
            R"({"auth":{"credential":"S3CRET","kind":"bearer"},"description":"","events":["a","b"],"name":"n","url":""})");
  // Both secrets are searched for: the credential that went out and the one that came back.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("whsec"), std::string::npos) << line;
  }
}

TEST_F(Webhooks, BodiesFromTheInterfacesFields) {
  struct Case {
    const char* command;
    const char* payload;
    const char* body;
  };
  // A creation sends its four keys with empty defaults, while an update sends just what the patch
  // holds. `auth` appears when `auth_type` is given, even as "", and a lone `auth_value` is
  // dropped. Only a real boolean sets `status`: false gives "paused", the string "true" gives
  // nothing. The text "e" passes through an update as it is, but "a" in a creation becomes an
  // empty list.
  const Case cases[] = {
      {"create_webhook", R"({"fields":null})", R"({"description":"","events":[],"name":"","url":""})"},
      {"create_webhook", R"({"fields":{"event_types":"a","auth_value":"x","auth_header_name":"H"}})",
       R"({"description":"","events":[],"name":"","url":""})"},
      {"create_webhook", R"({"fields":{"auth_type":"","auth_header_name":"X-K"}})",
       R"({"auth":{"headerName":"X-K","kind":""},"description":"","events":[],"name":"","url":""})"},
      {"update_webhook", R"({"id":"w 1","patch":{"is_active":false,"name":null,"auth_value":"x"}})",
       R"({"name":null,"status":"paused"})"},
      {"update_webhook", R"({"id":"w1","patch":{}})", "{}"},
      {"update_webhook", R"({"id":"w1","patch":[1]})", "{}"},
      {"update_webhook", R"({"id":"w1","patch":{"is_active":"true","endpoint_url":"u","event_types":"e"}})",
       R"({"events":"e","url":"u"})"},
      {"update_webhook", R"({"id":"w1","patch":{"is_active":true,"auth_type":"basic","auth_value":"p"}})",
       R"({"auth":{"credential":"p","kind":"basic"},"status":"active"})"},
  };
  fake.on("POST", "/v1/webhooks").reply(200, kIssued);
  const std::string hook = R"({"data":{"id":"w1","name":"n","url":"u","status":"active"}})";
  // The id "w 1" is percent-encoded into the path, so it needs a route of its own.
  fake.on("PATCH", "/v1/webhooks/w%201").reply(200, hook);
  fake.on("PATCH", "/v1/webhooks/w1").reply(200, hook);
  for (const auto& c : cases) {
    // Empties the record so that the single request checked below belongs to this case.
    fake.clear_requests();
    EXPECT_TRUE(call(c.command, c.payload).ok) << c.payload;
    ASSERT_EQ(fake.requests().size(), 1u) << c.payload;
    EXPECT_EQ(fake.requests().front().body, c.body) << c.payload;
  }
}

TEST_F(Webhooks, AnswersAndRoutes) {
  fake.on("PATCH", "/v1/webhooks/w%201")
      .reply(200, R"({"data":{"id":"w1","name":"n","url":"u","status":"Active","authKind":"NONE"}})");
  // Matching is by exact case: "Active" does not count as active, and "NONE" is handed on
  // unchanged with `credential_set` true, whereas a missing kind gives "none" and false.
  EXPECT_EQ(call("update_webhook", R"({"id":"w 1","patch":{}})").json,
            R"({"id":"w1","name":"n","endpoint_url":"u","event_types":[],"auth_type":"NONE","auth_header_name":"",)"
            R"("credential_set":true,"is_active":false,"description":"","created_at":null,"updated_at":null})");

  fake.clear_requests();
  fake.on("POST", "/v1/webhooks/w1/rotate").reply(200, kIssued);
  EXPECT_EQ(call("rotate_webhook_secret", R"({"id":"w1"})").json, kIssuedView);
  ASSERT_EQ(fake.requests().size(), 1u);
  // A command with nothing to say still posts an empty JSON object with its content type.
  EXPECT_EQ(fake.requests().front().body, "{}");
  EXPECT_EQ(fake.requests().front().headers.find("Content-Type").value_or(""), "application/json");

  fake.on("POST", "/v1/webhooks/w1/test").reply(200, "");
  EXPECT_EQ(call("test_webhook", R"({"id":"w1"})").json, "null");
  EXPECT_EQ(fake.requests().back().body, "{}");
  // The slash in the id must become %2F, or it would split the id into two path segments.
  fake.on("DELETE", "/v1/webhooks/a%2Fb").reply(200, R"({"data":{"deleted":true}})");
  EXPECT_EQ(call("delete_webhook", R"({"id":"a/b"})").json, "null");

  fake.on("GET", "/v1/webhooks").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("webhooks").json, R"({"webhooks":[],"auth_kinds":[]})");
  // This reply has to take over from the one just registered for the same route. A missing list is
  // read as empty, but a webhook without `status` is an error.
  fake.on("GET", "/v1/webhooks").reply(200, R"({"data":{"webhooks":[{"id":"w1","name":"n","url":"u"}]}})");
  const std::string shape = error_of(call("webhooks"));
  // rfind with position 0 tests for a prefix, which leaves the rest of the message free to change.
  EXPECT_EQ(shape.rfind("unexpected response shape: missing field `status`", 0), 0u) << shape;
}

TEST_F(Webhooks, BlankIdsAreRefusedBeforeSending) {
  for (const char* command : {"update_webhook", "delete_webhook", "rotate_webhook_secret", "webhook_deliveries",
                              "test_webhook"}) {
    EXPECT_EQ(error_of(call(command, R"({"id":"","patch":{}})")), "That webhook id is empty.") << command;
  }
  // The fake records requests to unregistered routes too, so an empty record means that nothing
  // was sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Webhooks, DeliveriesAreShownInTheInterfacesWords) {
  fake.on("GET", "/v1/webhooks/w1/deliveries")
      .reply(200, R"({"data":{"deliveries":[{"id":-7,"event":"e","outcome":"timeout","error":"","responseStatus":0},)"
                  R"({"id":8,"event":"e","outcome":"delivered","responseStatus":200,"attempt":2,"at":"t"}]}})");
  // Numeric ids become strings, even -7. The outcome "timeout" is shown as "failed", with the
  // outcome itself as the message because `error` is empty. A response status of 0 becomes null, a
  // missing attempt 0, and `at` fills both time fields.
  EXPECT_EQ(call("webhook_deliveries", R"({"id":"w1"})").json,
            R"([{"id":"-7","event_type":"e","http_status_code":null,"status":"failed","error_message":"timeout",)"
            R"("attempt_number":0,"delivered_at":null,"created_at":null},{"id":"8","event_type":"e",)"
            R"("http_status_code":200,"status":"delivered","error_message":"","attempt_number":2,"delivered_at":"t",)"
            R"("created_at":"t"}])");
  // 2147483648 is one more than a signed 32-bit integer holds; it must be refused, not wrapped to
  // a negative number.
  fake.on("GET", "/v1/webhooks/w1/deliveries")
      .reply(200, R"({"data":{"deliveries":[{"id":1,"event":"e","outcome":"x","attempt":2147483648}]}})");
  const std::string shape = error_of(call("webhook_deliveries", R"({"id":"w1"})"));
  EXPECT_EQ(shape.rfind("unexpected response shape: ", 0), 0u) << shape;
  fake.on("GET", "/v1/webhooks/w1/deliveries").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("webhook_deliveries", R"({"id":"w1"})").json, "[]");
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
