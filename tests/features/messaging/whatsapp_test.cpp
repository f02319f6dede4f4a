/*
 * Runs the WhatsApp commands against a separate fake gateway and checks both what they send and
 * how they read its replies. SetUp points two environment variables at that gateway and TearDown
 * unsets them. The commands work on the session named "default": connect starts it and then reads
 * its status, status and QR turn odd replies into plain empty answers, and connect and disconnect
 * report failures as sentences.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "messaging_fixture.hpp"

namespace vantrel::features::messaging::testing {
namespace {

// The gateway is a fake of its own, beside the platform's.
class WhatsApp : public MessagingTest {
 protected:
  // The extra slashes after the base URL must be dropped, or the request targets checked below
  // would not match.
  void SetUp() override {
    ::setenv("TARNWICK_WAHA_URL", (gateway.base_url() + "///").c_str(), 1);
    ::setenv("TARNWICK_WAHA_KEY", "k", 1);
  }
  void TearDown() override {
    ::unsetenv("TARNWICK_WAHA_URL");
    ::unsetenv("TARNWICK_WAHA_KEY");
  }
  FakePlatform gateway;
};

// "Default" differs in case and is passed over, and the first exact "default" wins over the later
// FAILED one.
constexpr const char* kSessions =
    R"([{"name":"Default","status":"STOPPED"},{"name":"default","status":"WORKING",)"
    R"("me":{"id":"15551234567@c.us","pushName":"Ana"}},{"name":"default","status":"FAILED"}])";
constexpr const char* kWorking = R"({"status":"WORKING","phone":"+15551234567","name":"Ana","reachable":true})";
constexpr const char* kNothing = R"({"status":"","phone":"","name":"","reachable":true})";

TEST_F(WhatsApp, StatusReadsTheDefaultSessionWithTheKeyAndNothingOfTheApps) {
  gateway.on("GET", "/api/sessions").reply(200, kSessions);
  EXPECT_EQ(call("whatsapp_status").json, kWorking);
  const auto request = gateway.last_request();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->target, "/api/sessions");
  EXPECT_EQ(request->headers.find("X-Api-Key").value_or(""), "k");
  // The gateway is not the platform, so the app's own authorization and X-App- headers must stay
  // out of its requests.
  for (const auto& header : request->headers) {
    EXPECT_NE(header.name, "Authorization");
    EXPECT_FALSE(header.name.starts_with("X-App-")) << header.name;
  }
  EXPECT_TRUE(fake.requests().empty());

  ::setenv("TARNWICK_WAHA_KEY", "", 1);
  // An empty key leaves the header out altogether instead of sending it blank. The change takes
  // effect on the next call.
  call("whatsapp_status");
  EXPECT_FALSE(gateway.last_request()->headers.contains("X-Api-Key"));
}

TEST_F(WhatsApp, StatusAnswersWhateverTheGatewayDoes) {
  struct Case {
    int code;
    const char* body;
    const char* status;
  };
  // A good body is ignored under a 500, and one entry without a name spoils the whole list even
  // though a valid "default" follows it. The id "123:45@x" is cut at the colon and gives +123,
  // while "abc" holds no digits and gives an empty phone. In all these cases the gateway answered,
  // so reachable stays true.
  const Case cases[] = {
      {500, kSessions, kNothing},
      {200, R"([{"name":"Default","status":"WORKING"}])", kNothing},
      {200, R"([{"status":"WORKING"},{"name":"default","status":"WORKING"}])", kNothing},
      {200, R"([{"name":"default","status":null,"me":{"id":"abc","pushName":null}}])", kNothing},
      {200, R"([{"name":"default","me":{"id":"123:45@x"}}])",
       R"({"status":"","phone":"+123","name":"","reachable":true})"},
      {200, "\xff\xfe not json", kNothing},
      {200, R"({"name":"default"})", kNothing},
  };
  for (const auto& c : cases) {
    gateway.on("GET", "/api/sessions").reply(c.code, c.body);
    EXPECT_EQ(call("whatsapp_status").json, c.status) << c.body;
  }
  // With nothing listening, status still answers and only turns reachable to false, whereas
  // connect fails with a sentence.
  gateway.stop();
  EXPECT_EQ(call("whatsapp_status").json, R"({"status":"","phone":"","name":"","reachable":false})");
  EXPECT_FALSE(call("whatsapp_connect").json.find("Could not reach WhatsApp service: ") == std::string::npos);
}

TEST_F(WhatsApp, ConnectStartsTheSessionThenReadsIt) {
  gateway.on("GET", "/api/sessions").reply(200, kSessions);
  // 409 and 422 count as success like 201, so connecting again to a session that already exists
  // still goes on to read its status.
  for (int accepted : {201, 409, 422}) {
    gateway.on("POST", "/api/sessions").reply(accepted, R"({"message":"exists"})");
    gateway.clear_requests();
    EXPECT_EQ(call("whatsapp_connect").json, kWorking) << accepted;
    const auto requests = gateway.requests();
    // Stops before the indexing below if the start request and the status read are not both there.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"name":"default","start":true})");
    EXPECT_EQ(requests[0].headers.find("Content-Type").value_or(""), "application/json");
  }
  struct Case {
    int code;
    const char* body;
    const char* failure;
  };
  // The gateway's own message is used when it is a non-empty string; otherwise the sentence gives
  // the code and its reason phrase, with a placeholder for a code such as 599 that has none.
  const Case refused[] = {
      {500, "oops", "WhatsApp service refused to start a session (500 Internal Server Error)"},
      {500, R"({"message":""})", "WhatsApp service refused to start a session (500 Internal Server Error)"},
      {400, R"({"message":"Bad engine"})", "Bad engine"},
      {599, "", "WhatsApp service refused to start a session (599 <unknown status code>)"},
  };
  for (const auto& c : refused) {
    gateway.on("POST", "/api/sessions").reply(c.code, c.body);
    EXPECT_EQ(call("whatsapp_connect").json, sentence(c.failure)) << c.body;
  }
}

TEST_F(WhatsApp, QrCodeAndLogout) {
  // The eight-byte PNG signature followed by a few filler bytes, which is enough to be taken as an
  // image.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "img";
  gateway.on("GET", "/api/default/auth/qr").reply(200, png).header("Content-Type", "image/png");
  EXPECT_EQ(call("whatsapp_qr").json, R"("data:image/png;base64,iVBORw0KGgppbWc=")");
  EXPECT_EQ(gateway.last_request()->query, "format=image");
  struct Case {
    int code;
    std::string body;
  };
  // Seven of the eight signature bytes, a JSON body and a 404 carrying a good image all answer
  // null, not an error.
  const Case none[] = {{200, std::string("\x89PNG\r\n\x1a", 7)}, {200, R"({"qr":"x"})"}, {404, png}};
  for (const auto& c : none) {
    gateway.on("GET", "/api/default/auth/qr").reply(c.code, c.body);
    EXPECT_EQ(call("whatsapp_qr").json, "null") << c.code;
  }

  gateway.on("POST", "/api/sessions/default/logout").reply(204);
  EXPECT_EQ(call("whatsapp_disconnect").json, "null");
  const auto logout = gateway.last_request();
  EXPECT_EQ(logout->body, "");
  // The logout is a POST with no body, so it states a zero length and names no content type.
  EXPECT_EQ(logout->headers.find("Content-Length").value_or(""), "0");
  EXPECT_FALSE(logout->headers.contains("Content-Type"));
  // Without a message the code and phrase are reported, as for connect.
  gateway.on("POST", "/api/sessions/default/logout").reply(404);
  EXPECT_EQ(call("whatsapp_disconnect").json, sentence("Could not disconnect (404 Not Found)"));
  gateway.on("POST", "/api/sessions/default/logout").reply(500, R"({"message":"Session busy"})");
  EXPECT_EQ(call("whatsapp_disconnect").json, sentence("Session busy"));
}

}  // namespace
}  // namespace vantrel::features::messaging::testing
