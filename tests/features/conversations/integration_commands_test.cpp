/*
 * Drives the Zoom and Twilio commands against the fake platform, from the Zoom sign-in to saved
 * settings and number lists. A sign-in crosses threads: zoom_connect answers once the link is
 * opened, then the test plays the browser by requesting the loopback return address and polls for
 * what the background work does. A failed sign-in is kept outside the fixture until a command
 * takes it and reports it. The fake's answers are canned, so a PUT does not change what a later
 * GET returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/hand_back.hpp"
#include "api/zoom_connect_error.hpp"
#include "conversations_fixture.hpp"
#include "net/http_client.hpp"
#include "net/url_parts.hpp"
#include "support/feature_test.hpp"
#include "platform/url_opener.hpp"
#include "shell/links.hpp"

namespace vantrel::features::conversations::testing {
namespace {

using vantrel::testing::sentence;

// The number is padded with blanks; ServiceNumbers sees +1555 marked primary because the value is
// trimmed before it is compared.
constexpr const char* kStatus = R"({"data":{"connected":true,"grant":{"accountName":"Acme"},"fromNumber":" +1555 "}})";

// Waits for something the background consent does; the bound only keeps a broken run from hanging.
void eventually(const std::function<bool()>& done) {
  // 2000 polls of 10 ms give up after about 20 seconds. done() is called again after the loop, so
  // a condition has to stay true once it has been met.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done());
}

class ZoomAndTwilio : public ConversationsTest {
 protected:
  // Members are initialised before the constructor body, so the recorder already exists here, and
  // it is in place before a test calls a command.
  ZoomAndTwilio() { shell::set_url_opener(opener); }
  // The destructor body runs before the members are released, so the shell lets go of this test's
  // recorder first.
  ~ZoomAndTwilio() override { shell::set_url_opener(nullptr); }

  // The return address the authorisation request carried.
  std::string return_address() {
    for (const auto& r : fake.requests())
      if (r.path == "/v1/integrations/zoom/oauth/authorize")
        return api::query_value(api::decode_query(r.query), "returnTo").value_or("");
    return {};
  }
  // Plays the browser's return. The address already has a query, its state parameter, so the
  // outcome is joined with & rather than ?.
  void hand_back(const std::string& query) {
    net::HttpClient client;
    net::Request request;
    request.url = return_address() + "&" + query;
    ASSERT_TRUE(client.send(request).has_value());
  }

  std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
};

TEST_F(ZoomAndTwilio, ConnectingOpensTheSignInAndFinishesInTheBackground) {
  fake.on("GET", "/v1/integrations/zoom/oauth/authorize")
      .reply(200, R"({"data":{"authorizationUrl":"https://zoom.example.test/authorize?x=1"}})");
  fake.on("POST", "/v1/integrations/zoom/oauth/resume").reply(200, "{}");
  EXPECT_EQ(call("zoom_connect").json, "null");
  ASSERT_EQ(opener->opened(), std::vector<std::string>{"https://zoom.example.test/authorize?x=1"});
  const auto request = fake.requests().front();
  EXPECT_TRUE(request.query.starts_with("returnTo=http%3A%2F%2F127.0.0.1%3A")) << request.query;
  auto back = net::parse_url(return_address());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->path, "/oauth/return");
  EXPECT_TRUE(back->query.starts_with("state=")) << back->query;

  hand_back("resume=r1");
  // The resume call is made in the background after the return request, so its body can be checked
  // once the count reaches 1.
  eventually([&] { return fake.count("POST", "/v1/integrations/zoom/oauth/resume") == 1; });
  EXPECT_EQ(fake.requests().back().body, R"({"query":"r1"})");
}

TEST_F(ZoomAndTwilio, AFailedConsentIsReportedByTheNextStatusRead) {
  fake.on("GET", "/v1/integrations/zoom/oauth/authorize")
      .reply(200, R"({"data":{"authorizationUrl":"https://zoom.example.test/a"}})");
  ASSERT_EQ(call("zoom_connect").json, "null");
  hand_back("error=provider_refused");
  std::optional<std::string> reason;
  eventually([&] {
    // Taking the error empties the store, so it is put back for the save below to find. The reason
    // is kept outside the lambda so that a later poll still succeeds.
    if (auto text = api::take_zoom_connect_error()) {
      reason = text;
      api::set_zoom_connect_error(*text);
    }
    return reason.has_value();
  });

  fake.on("GET", "/v1/integrations/zoom").reply(200, R"({"data":{"config":{"from_number":" +1555 ","x":1}}})");
  fake.on("PUT", "/v1/integrations/zoom").reply(200, "{}");
  fake.on("GET", "/v1/integrations/zoom/status").reply(200, kStatus);
  fake.clear_requests();
  const char* patch = R"({"patch":{"sync_sms":"false","sync_calls":false}})";
  EXPECT_EQ(call("save_zoom_config", patch).json, sentence("The sign-in was cancelled at the provider."));
  // The settings are written before the old sign-in error is reported, and the error then takes
  // the place of the status read.
  EXPECT_EQ(fake.count("PUT", "/v1/integrations/zoom"), 1u);
  EXPECT_EQ(fake.count("GET", "/v1/integrations/zoom/status"), 0u);

  fake.clear_requests();
  // The first save used the error up, so this one reaches the status. The answer shows sync_calls
  // as true although the patch said false: it is not built from the patch, and the fake still
  // serves the old settings.
  EXPECT_EQ(call("save_zoom_config", patch).json,
            R"({"connected":true,"account_name":"Acme","owner_email":"","connected_at":null,"updated_at":null,)"
            R"("sync_calls":true,"sync_sms":true,"auto_resolve_entities":true,"ai_summary_enabled":true})");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "PUT");
  // sync_sms is dropped because "false" is text and not a boolean, the unknown x is not carried
  // over, and the saved number is trimmed.
  EXPECT_EQ(requests[1].body, R"({"config":{"sync_calls":false,"from_number":"+1555"}})");

  fake.on("GET", "/v1/integrations/zoom").reply(404, R"({"error":{"message":"none"}})");
  call("save_zoom_config", R"({"patch":[true]})");
  // The log still holds the four requests of the last save, so index 4 is the settings read and 5
  // the write. A 404 counts as no saved settings, and a patch that is a list adds nothing.
  EXPECT_EQ(fake.requests()[5].body, R"({"config":{}})");
}

TEST_F(ZoomAndTwilio, ASignInLinkMustBeAWebAddress) {
  for (const char* link : {R"x("javascript:alert(1)")x", R"("http")", R"("httpx://a")", "7", "null"}) {
    fake.on("GET", "/v1/integrations/zoom/oauth/authorize")
        .reply(200, std::string(R"({"data":{"authorizationUrl":)") + link + "}}");
    EXPECT_EQ(call("zoom_connect").json, sentence("The service did not return a Zoom sign-in link.")) << link;
  }
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(ZoomAndTwilio, SavingTwilioWritesThePatchOverTheSavedSettings) {
  // The first answer serves one read, the one before the write; the second serves the read after
  // it, from which the command's answer is made.
  fake.on("GET", "/v1/integrations/twilio")
      .reply(200, R"({"data":{"status":"connected","config":{"account_sid":"AC1","region":"us","from_number":"+1"}}})")
      .times(1)
      .reply(200, R"({"data":{"status":"off","config":{"account_sid":"AC1","api_sid":"SK2","from_number":""},)"
                  R"("secrets":{"api_key_secret":{"set":true}}}})");
  fake.on("PUT", "/v1/integrations/twilio").reply(200, "{}");
  const Answer answer = call("save_twilio_config",
                             R"({"patch":{"api_key_sid":" SK2 ","from_number":"  ","auth_token":"  ",)"
                             R"("api_key_secret":" s3cret ","enabled":false,"account_sid":7}})");
  EXPECT_EQ(answer.json,
            R"({"enabled":false,"account_sid":"AC1","api_key_sid":"SK2","from_number":"","messaging_service_sid":"",)"
            R"("phone_numbers":[],"max_retries":0,"timeout_secs":0,"has_auth_token":false,"has_api_key_secret":true})");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The patch is laid over the saved settings: region survives, account_sid keeps AC1 because 7 is
  // not text, and api_key_sid is trimmed and stored as api_sid. A blank from_number clears the
  // saved one, while a blank auth_token is left out. enabled travels as connected.
  EXPECT_EQ(requests[1].body,
            R"({"config":{"account_sid":"AC1","api_sid":"SK2","from_number":"","region":"us"},"connected":false,)"
            R"("secrets":{"api_key_secret":"s3cret"}})");
}

TEST_F(ZoomAndTwilio, ServiceNumbers) {
  fake.clear_requests();
  // The service id is matched by case, so "Zoom" is unknown and gives an empty list without a
  // request.
  EXPECT_EQ(call("list_service_numbers", R"({"serviceId":"Zoom"})").json, "[]");
  EXPECT_TRUE(fake.requests().empty());

  fake.on("GET", "/v1/integrations/twilio").reply(200, R"({"config":{"from_number":" +1444 "}})");
  // With no number list to read, the one configured number, trimmed, serves as both id and number
  // and counts as primary.
  EXPECT_EQ(call("list_service_numbers", R"({"serviceId":"twilio"})").json,
            R"([{"id":"+1444","number":"+1444","label":"","kind":null,"assignedTo":null,"status":null,"isPrimary":true}])");

  fake.on("GET", "/v1/integrations/zoom/phone-numbers")
      .reply(200, R"({"data":{"numbers":[{"zoomNumberId":"n1","number":"+1555","displayName":"Main","kind":"",)"
                  R"("status":"active"},{"number":"+1666","assigneeName":"Ann"}]}})");
  fake.on("GET", "/v1/integrations/zoom/status").reply(200, kStatus);
  // An empty kind becomes null like a missing one, but a missing id becomes empty text. The
  // primary flag comes from the number in the status answer.
  EXPECT_EQ(call("list_service_numbers", R"({"serviceId":"zoom"})").json,
            R"([{"id":"n1","number":"+1555","label":"Main","kind":null,"assignedTo":null,"status":"active",)"
            R"("isPrimary":true},{"id":"","number":"+1666","label":"","kind":null,"assignedTo":"Ann","status":null,)"
            R"("isPrimary":false}])");
  // A waiting sign-in error replaces the number list as well, even though both Zoom reads would
  // succeed.
  api::set_zoom_connect_error("Zoom said no.");
  EXPECT_EQ(call("list_service_numbers", R"({"serviceId":"zoom"})").json, sentence("Zoom said no."));
}

}  // namespace
}  // namespace vantrel::features::conversations::testing
