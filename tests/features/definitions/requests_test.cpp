/*
 * Runs the definition and board requests against a fake platform and checks the route, the body
 * and the answer or error sentence of each. A page reference picks the route: a definition goes
 * under v1/definitions, a board under v1/boards. The builders make a request value and
 * page_workspace_access_request sends it, so an id that cannot be used comes out as an error of
 * the send. The fixture signs in before each test.
 */
#include "features/definitions/requests.hpp"

#include <gtest/gtest.h>

#include "support/signed_in_app.hpp"

namespace vantrel::features::definitions {
namespace {

using api::relay;

namespace support = vantrel::testing;
using records::PageRef;

class PageRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.sign_in("acc", "ref"); }
  support::SignedInApp env_;
};

TEST_F(PageRequestTest, ReadAndSetTheWorkspaceAccess) {
  // The extra fields x and y show that unknown members are ignored, both inside and beside the
  // data envelope.
  env_.fake.on("GET", "/v1/definitions/deals/workspace-access")
      .reply(200, R"({"data":{"level":"edit","x":1},"y":2})");
  env_.fake.on("PUT", "/v1/boards/b-1/workspace-access").reply(200, R"({"data":{"level":"view"}})");
  auto level = page_workspace_access_request(
      env_.app, page_workspace_access_get_request({PageRef::Kind::Definition, "deals"}));
  ASSERT_TRUE(level) << level.error().message;
  EXPECT_EQ(level->level, "edit");
  // A read sends an empty body, not an empty JSON object.
  EXPECT_EQ(env_.fake.last_request()->body, "");

  auto set = page_workspace_access_request(
      env_.app, page_workspace_access_set_request({PageRef::Kind::Board, "b-1"}, "view"));
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->level, "view");
  EXPECT_EQ(env_.fake.last_request()->body, R"({"level":"view"})");
}

TEST_F(PageRequestTest, AnswersOfAnotherShapeAndBusyWrites) {
  env_.fake.on("GET", "/v1/definitions/deals/workspace-access").reply(200, R"({"data":{}})");
  env_.fake.on("PUT", "/v1/definitions/deals/workspace-access").reply(503);
  auto level = page_workspace_access_request(
      env_.app, page_workspace_access_get_request({PageRef::Kind::Definition, "deals"}));
  ASSERT_FALSE(level);
  // Just the start is compared, because the reader may add a position after the field name.
  EXPECT_TRUE(level.error().message.starts_with("unexpected response shape: missing field `level`"))
      << level.error().message;
  auto set = page_workspace_access_request(
      env_.app, page_workspace_access_set_request({PageRef::Kind::Definition, "deals"}, "x"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Vantrel is busy right now (HTTP 503) — try again in a moment.");
  // A write answered with 503 is sent once and not repeated.
  EXPECT_EQ(env_.fake.count("PUT", "/v1/definitions/deals/workspace-access"), 1u);
}

TEST_F(PageRequestTest, RouteValuesAreEncodedAndBlankOnesRefused) {
  // Reserved characters are percent-encoded, so "a/b?c#d" stays one path segment instead of
  // opening a new segment, a query or a fragment.
  env_.fake.on("GET", "/v1/boards/a%2Fb%3Fc%23d/workspace-access").reply(200, R"({"data":{"level":"edit"}})");
  // The dots are encoded as well; a plain ".." segment could be resolved as a step up to
  // v1/workspace-access.
  env_.fake.on("GET", "/v1/boards/%2E%2E/workspace-access").reply(200, R"({"data":{"level":"edit"}})");
  EXPECT_TRUE(page_workspace_access_request(
      env_.app, page_workspace_access_get_request({PageRef::Kind::Board, "a/b?c#d"})));
  EXPECT_TRUE(page_workspace_access_request(env_.app,
                                            page_workspace_access_get_request({PageRef::Kind::Board, ".."})));
  EXPECT_EQ(env_.fake.requests().size(), 2u);

  // An id of spaces counts as empty, and the noun in the sentence follows the kind of page.
  auto blank = page_workspace_access_request(env_.app,
                                             page_workspace_access_get_request({PageRef::Kind::Board, "  "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "That board id is empty.");
  // The same rule holds for a route built by hand: route_id names the part, and relay returns the
  // blank part's error without sending.
  auto row = relay(env_.app, Method::del,
                   route("v1/boards/{}/rows/{}", route_id("board", "b"), route_id("row", "")));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().message, "That row id is empty.");
  EXPECT_EQ(env_.fake.requests().size(), 2u) << "nothing sent for a blank id";
}

TEST_F(PageRequestTest, DefinitionsAndStatuses) {
  env_.fake.on("GET", "/v1/definitions")
      .reply(200, R"({"data":[{"key":"deals"},{"key":"leads"}],"other":1})");
  auto definitions = list_definitions<Json>(env_.app);
  ASSERT_TRUE(definitions) << definitions.error().message;
  ASSERT_EQ(definitions->size(), 2u);
  EXPECT_EQ((*definitions)[1]["key"], "leads");

  // A second answer for the same route takes the place of the first.
  env_.fake.on("GET", "/v1/definitions").reply(200, "{}");
  auto missing = list_definitions<Json>(env_.app);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("unexpected response shape: missing field `data`"))
      << missing.error().message;

  env_.fake.on("POST", "/v1/definitions/deals/statuses").reply(200, R"({"data":{"id":"s1"}})");
  auto status = post_definition_status<Json>(env_.app, "deals", "won", "Won", "", "", false);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["id"], "s1");
  // The keys come out in alphabetical order, and the blank group label and tone are sent as empty
  // strings, not left out.
  EXPECT_EQ(env_.fake.last_request()->body,
            R"({"groupLabel":"","isTerminal":false,"label":"Won","tone":"","value":"won"})");
}

}  // namespace
}  // namespace vantrel::features::definitions
