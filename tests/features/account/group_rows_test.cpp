/*
 * Checks how removing rows from a group is split into requests and how the answers are joined into
 * one. Payload ids run from `r0` upwards, so the first id of a request tells where its batch
 * starts. The fake service builds its answer from the ids in each request, which lets the merged
 * result be compared with the full list. Failures are placed in the first or in a later batch,
 * because the two are worded differently.
 */
#include "features/account/group_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "core/json/write.hpp"

namespace vantrel::features::account::testing {
namespace {

class GroupRows : public AccountTest {
 protected:
  void SetUp() override { sign_in_app(); }

  static std::string ids_payload(int count, const char* key = "deals", const char* group = "g1") {
    // Starting from an array keeps a count of 0 as [] and not null.
    Json ids = Json::array();
    for (int i = 0; i < count; ++i) ids.push_back(fmt::format("r{}", i));
    Json payload = {{"key", key}, {"groupId", group}, {"ids", ids}};
    return json::write(payload);
  }

  // Each batch reports its own counts and per-row results.
  static vantrel::testing::FakeReply batch_report(const RecordedRequest& request) {
    const Json body = parsed(request.body);
    const auto n = static_cast<int64_t>(body["ids"].size());
    Json results = Json::array();
    for (const auto& id : body["ids"]) results.push_back(Json{{"id", id}, {"ok", true}});
    Json answer = {{"data", {{"requested", n}, {"changed", n}, {"failed", 0}, {"results", results}}},
                   {"meta", {{"batch", body["ids"][0]}}}};
    return {200, json::write(answer)};
  }

  const char* path = "/v1/definitions/deals/groups/g1/rows/remove";
};

TEST_F(GroupRows, BatchesOfAHundredInListOrder) {
  struct Case {
    int ids;
    std::vector<size_t> batches;
  };
  const Case cases[] = {{100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("POST", path).handle(batch_report);
    const Answer answer = call("app_remove_definition_group_rows", ids_payload(c.ids));
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), c.batches.size()) << c.ids;
    // For 250 ids, `next` is 0, 100 and 200 as the batches are checked, which proves that none is
    // skipped, repeated or out of order.
    size_t next = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      const Json ids = parsed(requests[i].body)["ids"];
      ASSERT_EQ(ids.size(), c.batches[i]);
      EXPECT_EQ(ids[0], fmt::format("r{}", next));
      next += ids.size();
    }
    const Json merged = parsed(answer.json);
    EXPECT_EQ(merged["data"]["requested"], c.ids);
    EXPECT_EQ(merged["data"]["changed"], c.ids);
    EXPECT_EQ(merged["data"]["results"].size(), static_cast<size_t>(c.ids));
    EXPECT_EQ(merged["data"]["results"][c.ids - 1]["id"], fmt::format("r{}", c.ids - 1));
    // What lies outside `data` is the first batch's.
    EXPECT_EQ(merged["meta"]["batch"], "r0");
  }
}

TEST_F(GroupRows, AnEmptyListSendsOneRequestAndReturnsItsAnswer) {
  // An empty list still means one request, and its answer comes back unchanged, `other` included.
  fake.on("POST", path).reply(200, R"({"data":{"requested":0},"other":1})");
  EXPECT_EQ(call("app_remove_definition_group_rows", ids_payload(0)).json,
            R"({"data":{"requested":0},"other":1})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"ids":[]})");
}

TEST_F(GroupRows, ALaterFailureSaysHowFarItGot) {
  int calls = 0;
  fake.on("POST", path).handle([&calls](const RecordedRequest& r) {
    // The third batch fails after two of 100 rows each, hence 200 of 250 in the sentence; the 50
    // rows it held are not counted as saved.
    if (++calls == 3) return vantrel::testing::FakeReply{500, R"({"error":{"message":"Group is locked."}})"};
    return batch_report(r);
  });
  EXPECT_EQ(call("app_remove_definition_group_rows", ids_payload(250)).json,
            R"("200 of 250 rows were saved before the rest stopped — Group is locked.")");
  EXPECT_EQ(fake.requests().size(), 3u);
}

TEST_F(GroupRows, AFirstFailureIsTheRequestsOwnSentence) {
  fake.on("POST", path).reply(422, R"({"error":{"message":"No such group."}})");
  // With nothing saved yet the service's message stands alone, and the other two batches are not
  // sent.
  EXPECT_EQ(call("app_remove_definition_group_rows", ids_payload(250)).json, R"("No such group.")");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(GroupRows, RouteValuesAreEncodedAsOneSegment) {
  // Unencoded, the slash in `a/b` would add a path segment and the question mark in `g?1` would
  // start a query.
  fake.on("POST", "/v1/definitions/a%2Fb/groups/g%3F1/rows/remove").reply(200, "{}");
  EXPECT_EQ(call("app_remove_definition_group_rows", ids_payload(1, "a/b", "g?1")).json, "{}");
  EXPECT_FALSE(fake.last_request()->headers.contains("X-Undo-Group"));
}

}  // namespace
}  // namespace vantrel::features::account::testing
