/*
 * Checks that the integration, drive-watch, Plaid and Zoom commands turn their payloads into the
 * right requests and pass the answers back. A table covers the plain mapping, with one recorded
 * request compared for each row, and a second table covers input that must be refused before
 * anything is sent. The remaining tests deal with state and outcomes a table can't show: an
 * expired token, an absent integration against a null one, and a stored Zoom error that is
 * reported once.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/zoom_connect_error.hpp"
#include "features/workspace/integrations.hpp"
#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class Integrations : public WorkspaceTest {};

// One row of the request table. The two nullptr values differ in meaning: no body is compared as
// an empty body, while no reply stands for the unchanged server answer.
struct IntegrationCase {
  const char* command;
  const char* payload;
  const char* method;
  const char* path;
  const char* query;
  const char* body;  // nullptr: no body at all
  const char* reply;  // nullptr: the answer whole
};

TEST_F(Integrations, EachSendsItsRequest) {
  const std::string whole = R"({"data":{"n":1}})";
  // Ids become a single escaped path segment, so "a/b" is sent as a%2Fb, and " Zoom " keeps both
  // its spaces and its capital. An empty or null parent leaves the query out, but a single space
  // is a real value and is sent as %20. A null patch is sent as the body null, whereas a null or
  // missing Plaid body means no body. The Plaid action picks the route: "create" posts to the bare
  // path, "enable" and "refresh" are appended to it, and "remove" uses DELETE on the bare path.
  const IntegrationCase cases[] = {
      {"app_integrations", "{}", "GET", "/v1/integrations", "", nullptr, nullptr},
      {"app_save_integration", R"({"provider":"twilio","patch":null})", "PUT", "/v1/integrations/twilio", "", "null",
       nullptr},
      {"app_save_integration", R"({"provider":"twilio","patch":{"enabled":true}})", "PUT", "/v1/integrations/twilio",
       "", R"({"enabled":true})", nullptr},
      {"app_test_integration", R"({"provider":"a/b"})", "POST", "/v1/integrations/a%2Fb/test", "", nullptr, nullptr},
      {"app_delete_integration", R"({"provider":" Zoom "})", "DELETE", "/v1/integrations/%20Zoom%20", "", nullptr,
       "null"},
      {"app_drive_folders", R"({"parent":"a b/é"})", "GET", "/v1/workspace/drive-folders", "parent=a%20b%2F%C3%A9",
       nullptr, nullptr},
      {"app_drive_folders", R"({"parent":""})", "GET", "/v1/workspace/drive-folders", "", nullptr, nullptr},
      {"app_drive_folders", R"({"parent":null})", "GET", "/v1/workspace/drive-folders", "", nullptr, nullptr},
      {"app_drive_folders", R"({"parent":" "})", "GET", "/v1/workspace/drive-folders", "parent=%20", nullptr, nullptr},
      {"app_drive_watches", "{}", "GET", "/v1/workspace/drive-watches", "", nullptr, nullptr},
      {"app_create_drive_watch", R"({"draft":"x"})", "POST", "/v1/workspace/drive-watches", "", R"("x")", nullptr},
      {"app_sweep_drive_watch", R"({"watchId":"w1"})", "POST", "/v1/workspace/drive-watches/w1/sweep", "", nullptr,
       nullptr},
      {"app_delete_drive_watch", R"({"watchId":"w?1"})", "DELETE", "/v1/workspace/drive-watches/w%3F1", "", nullptr,
       "null"},
      {"app_plaid_partner", "{}", "GET", "/v1/integrations/plaid/partner", "", nullptr, nullptr},
      {"app_plaid_readiness", "{}", "GET", "/v1/integrations/plaid/readiness", "", nullptr, nullptr},
      {"app_plaid_partner_act", R"({"action":"create"})", "POST", "/v1/integrations/plaid/partner", "", nullptr,
       nullptr},
      {"app_plaid_partner_act", R"({"action":"enable","body":null})", "POST", "/v1/integrations/plaid/partner/enable",
       "", nullptr, nullptr},
      {"app_plaid_partner_act", R"({"action":"refresh","body":[1]})", "POST",
       "/v1/integrations/plaid/partner/refresh", "", "[1]", nullptr},
      {"app_plaid_partner_act", R"({"action":"remove","body":{"k":1}})", "DELETE", "/v1/integrations/plaid/partner",
       "", R"({"k":1})", nullptr},
  };
  for (const auto& c : cases) {
    // Dropping the earlier records makes the count of one below belong to this row alone.
    fake.clear_requests();
    // The path has no expectation of its own; it is matched through this route, which supplies the
    // reply compared next.
    fake.on(c.method, c.path).reply(200, whole);
    EXPECT_EQ(call(c.command, c.payload).json, c.reply ? c.reply : whole) << c.command << " " << c.payload;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u) << c.command << " " << c.payload;
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, c.method) << c.command;
    EXPECT_EQ(sent.query, c.query) << c.command << " " << c.payload;
    EXPECT_EQ(sent.body, c.body ? c.body : "") << c.command << " " << c.payload;
  }
}

TEST_F(Integrations, RefusalsBeforeSending) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // Plaid actions must match exactly, in case and in spacing, and the message repeats them
  // untouched, hence the double space in the second row. A provider or watch id made only of
  // spaces counts as empty, although spaces around a real provider are kept.
  const Case cases[] = {
      {"app_plaid_partner_act", R"({"action":"Refresh"})", "unknown Plaid onboarding action: Refresh"},
      {"app_plaid_partner_act", R"({"action":" refresh"})", "unknown Plaid onboarding action:  refresh"},
      {"app_save_integration", R"({"provider":" ","patch":{}})", "That provider key is empty."},
      {"app_test_integration", R"({"provider":""})", "That provider key is empty."},
      {"app_sweep_drive_watch", R"({"watchId":""})", "That watch id is empty."},
      {"app_delete_drive_watch", R"({"watchId":" "})", "That watch id is empty."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.payload)), c.error) << c.payload;
  EXPECT_TRUE(fake.requests().empty());
}

// An unknown action costs no token work: not even a refresh of an expired token.
TEST_F(Integrations, AnUnknownPlaidActionRefreshesNothing) {
  // With a token that has already run out, any attempt to use it would leave a refresh request in
  // the record checked below.
  env.sign_in("old", "app-refresh", -10);
  EXPECT_EQ(error_of(call("app_plaid_partner_act", R"({"action":"Refresh"})")),
            "unknown Plaid onboarding action: Refresh");
  EXPECT_TRUE(fake.requests().empty());
}

// There are three outcomes on two levels. A 404 is a success holding no integration, a 200 with
// null data is a success holding a null value, and a 500 is an error. The key is checked too, with
// the same sentence the commands give.
TEST_F(Integrations, FetchIntegrationTellsAbsentFromNull) {
  fake.on("GET", "/v1/integrations/zoom").reply(404, R"({"error":{"message":"none"}})");
  auto absent = fetch_integration(app, "zoom");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  fake.on("GET", "/v1/integrations/zoom").reply(200, R"({"data":null})");
  auto null = fetch_integration(app, "zoom");
  // Both levels must hold something before the double dereference on the next line; the assertion
  // stops the test otherwise.
  ASSERT_TRUE(null.has_value() && null->has_value());
  EXPECT_TRUE((*null)->is_null());
  fake.on("GET", "/v1/integrations/zoom").reply(500);
  EXPECT_FALSE(fetch_integration(app, "zoom").has_value());
  EXPECT_EQ(fetch_integration(app, "").error().message, "That provider key is empty.");
}

TEST_F(Integrations, AFailedZoomConnectIsReportedOnce) {
  // The second message replaces the first, and reading it uses it up: the first status call
  // answers from it without a request, and the next one asks the server.
  api::set_zoom_connect_error("a");
  api::set_zoom_connect_error("Zoom said no.");
  EXPECT_EQ(error_of(call("zoom_status")), "Zoom said no.");
  EXPECT_TRUE(fake.requests().empty());
  fake.on("GET", "/v1/integrations/zoom/status").reply(200, R"({"data":{"connected":true}})");
  EXPECT_EQ(call("zoom_status").json, R"({"connected":true})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests().front().method, "GET");
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
