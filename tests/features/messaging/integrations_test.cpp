/*
 * Runs the Zoom and Twilio integration commands against canned platform replies and compares the
 * exact JSON or error sentence each one answers. A test registers a reply for a method and path on
 * the shared fake, calls a command, then looks at the requests the fake recorded. Registering the
 * same method and path again replaces the earlier reply, which is how one test steps through
 * several cases. Recorded requests pile up until clear_requests, so a count only means something
 * relative to the last clear.
 */
#include <gtest/gtest.h>

#include "api/zoom_connect_error.hpp"
#include "messaging_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantrel::features::messaging::testing {
namespace {

constexpr const char* kStatus =
    R"({"data":{"connected":true,"grant":{"accountName":"Acme","ownerEmail":"o@x","connectedAt":""}}})";

TEST_F(MessagingTest, APendingZoomFailureIsReportedOnceWithoutARequest) {
  // The reply is in place before the failure is set, so the empty request list below shows that
  // the pending failure answered by itself.
  fake.on("GET", "/v1/integrations/zoom/status").reply(200, kStatus);
  api::set_zoom_connect_error("Zoom said no.");
  EXPECT_EQ(call("zoom_connected").json, sentence("Zoom said no."));
  EXPECT_TRUE(fake.requests().empty());
  // The first call used the failure up, so this one goes to the platform.
  EXPECT_EQ(call("zoom_connected").json, "true");
  EXPECT_EQ(only_request().target, "/v1/integrations/zoom/status");

  struct Case {
    const char* status;
    const char* connected;
  };
  // Only a JSON true held directly by an object counts. The data envelope may be absent, but an
  // empty body, the string "true" or an array around the object reads as not connected, without an
  // error.
  const Case cases[] = {{R"({"connected":true})", "true"}, {"", "false"}, {R"({"connected":"true"})", "false"},
                        {R"([{"connected":true}])", "false"}};
  for (const auto& c : cases) {
    fake.on("GET", "/v1/integrations/zoom/status").reply(200, c.status);
    EXPECT_EQ(call("zoom_connected").json, c.connected) << c.status;
  }
}

TEST_F(MessagingTest, ZoomConfigMergesTheStatusAndTheSettings) {
  fake.on("GET", "/v1/integrations/zoom/status").reply(200, kStatus);
  const std::string defaults_after_status =
      R"({"connected":true,"account_name":"Acme","owner_email":"o@x","connected_at":"","updated_at":null,)"
      R"("sync_calls":true,"sync_sms":true,"auto_resolve_entities":true,"ai_summary_enabled":true})";
  // A 403 or 404 for the settings means there are none: the switches default to true and
  // updated_at is null. The 500 further down fails the command.
  for (int missing : {403, 404}) {
    fake.on("GET", "/v1/integrations/zoom").reply(missing, R"({"error":{"message":"none"}})");
    EXPECT_EQ(call("zoom_config").json, defaults_after_status) << missing;
  }
  // Only a real boolean replaces a default. sync_sms false is taken, while the string "false" and
  // the number 0 are ignored, so sync_calls and ai_summary_enabled stay true.
  fake.on("GET", "/v1/integrations/zoom")
      .reply(200, R"({"data":{"updatedAt":"2024-05-01","config":{"sync_sms":false,"sync_calls":"false",)"
                  R"("ai_summary_enabled":0}}})");
  EXPECT_EQ(call("zoom_config").json,
            R"({"connected":true,"account_name":"Acme","owner_email":"o@x","connected_at":"",)"
            R"("updated_at":"2024-05-01","sync_calls":true,"sync_sms":false,"auto_resolve_entities":true,)"
            R"("ai_summary_enabled":true})");
  fake.on("GET", "/v1/integrations/zoom").reply(500);
  EXPECT_FALSE(call("zoom_config").ok);

  // A status failure ends it before the settings are asked for.
  fake.on("GET", "/v1/integrations/zoom/status").reply(403, R"({"error":{"message":"Not yours."}})");
  // The calls above already asked for the settings, so the count of 0 needs an empty record.
  fake.clear_requests();
  EXPECT_EQ(call("zoom_config").json, sentence("Not yours."));
  EXPECT_EQ(fake.count("GET", "/v1/integrations/zoom"), 0u);
}

TEST_F(MessagingTest, TwilioConfigNeverCarriesASecret) {
  // Must exist before the command runs, or the lines it logs would be missed.
  vantrel::testing::LogCapture log;
  // Traced to the answer: " AC1 " is trimmed, api_sid comes out as api_key_sid, the number 7 is
  // not a string and gives "", and from_number also fills phone_numbers. The "set" flag must be a
  // boolean, so "true" in quotes leaves has_api_key_secret false.
  fake.on("GET", "/v1/integrations/twilio")
      .reply(200, R"({"data":{"status":"connected","config":{"account_sid":" AC1 ","api_sid":"SK1",)"
                  R"("from_number":" +1555 ","messaging_service_sid":7,"auth_token":"hunter2-secret"},)"
                  R"("secrets":{"auth_token":{"set":true,"value":"hunter2-secret"},"api_key_secret":{"set":"true"}},)"
                  R"("max_retries":3}})");
  const Answer answer = call("twilio_config");
  EXPECT_EQ(answer.json,
            R"({"enabled":true,"account_sid":"AC1","api_key_sid":"SK1","from_number":"+1555",)"
            R"("messaging_service_sid":"","phone_numbers":["+1555"],"max_retries":0,"timeout_secs":0,)"
            R"("has_auth_token":true,"has_api_key_secret":false})");
  // Searching for the start of the planted value also finds a line that holds it cut short.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

  const std::string all_defaults =
      R"({"enabled":false,"account_sid":"","api_key_sid":"","from_number":"","messaging_service_sid":"",)"
      R"("phone_numbers":[],"max_retries":0,"timeout_secs":0,"has_auth_token":false,"has_api_key_secret":false})";
  fake.on("GET", "/v1/integrations/twilio").reply(404, R"({"error":{"message":"none"}})");
  EXPECT_EQ(call("twilio_config").json, all_defaults);
  // The status is matched by exact case, so "Connected" is not enabled, and a blank from_number
  // adds no entry to phone_numbers.
  fake.on("GET", "/v1/integrations/twilio").reply(200, R"({"status":"Connected","config":{"from_number":"  "}})");
  EXPECT_EQ(call("twilio_config").json, all_defaults);
  fake.on("GET", "/v1/integrations/twilio").reply(403, R"({"error":{"message":"Admins only."}})");
  EXPECT_EQ(call("twilio_config").json, sentence("Admins only."));
}

TEST_F(MessagingTest, ZoomDisconnectSendsOneDelete) {
  fake.on("DELETE", "/v1/integrations/zoom/connection").reply(204);
  EXPECT_EQ(call("zoom_disconnect").json, "null");
  EXPECT_EQ(only_request().body, "");
  fake.on("DELETE", "/v1/integrations/zoom/connection").reply(404, R"({"error":{"message":"Not connected."}})");
  EXPECT_EQ(call("zoom_disconnect").json, sentence("Not connected."));
  // Two deletes are already on record, hence the clear. The single request counted afterwards
  // shows that a 503 is not retried.
  fake.on("DELETE", "/v1/integrations/zoom/connection").reply(503);
  fake.clear_requests();
  EXPECT_FALSE(call("zoom_disconnect").ok);
  EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace vantrel::features::messaging::testing
