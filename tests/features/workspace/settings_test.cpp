/*
 * Checks how workspace settings are read and saved across two places: the heartbeat has its own
 * endpoint, and other categories are stored as preferences under `setting:` plus their name. An
 * ordinary save reads the stored category, merges the new values into it and writes the result,
 * while a heartbeat save writes its values directly. Either save then reads the heartbeat and the
 * preference listing, in that order, to build the reply. A failure at any tested step ends the
 * command with an error, so the tests check request order and counts as well as replies.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class Settings : public WorkspaceTest {
 protected:
  // Registers the two reads behind the whole settings object. The listing is awkward on purpose:
  // `setting:bad` is not an object and is left out, `setting:heartbeat` must not replace the real
  // heartbeat, and of the two `setting:general` entries the later one wins.
  void answer_reads(const std::string& heartbeat = R"({"data":{"h":1}})") {
    fake.on("GET", "/v1/workspace/heartbeat").reply(200, heartbeat);
    fake.on("GET", "/v1/workspace/preferences")
        .reply(200, R"({"data":{"preferences":[{"key":"setting:general","value":{"a":1}},)"
                    R"({"key":"setting:bad","value":3},{"key":"setting:heartbeat","value":{}},)"
                    R"({"key":"setting:general","value":{"b":1}}]}})");
  }
};

TEST_F(Settings, ASaveMergesIntoTheStoredCategoryAndRepliesWithTheWholeObject) {
  answer_reads();
  fake.on("GET", "/v1/workspace/preferences/setting:general")
      .reply(200, R"({"data":{"value":{"a":0,"b":2,"n":{"y":1}}}})");
  fake.on("PUT", "/v1/workspace/preferences/setting:general").reply(200, R"({"data":{"value":{}}})");
  const Answer answer =
      call("save_workspace_settings", R"({"category":"general","values":{"a":1,"n":{"x":1},"z":null}})");
  // The reply comes from the listing read after the write, not from the merged values, so
  // `general` shows the fake's `{"b":1}`.
  EXPECT_EQ(answer.json, R"({"general":{"b":1},"heartbeat":{"h":1}})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method + " " + sent[0].path, "GET /v1/workspace/preferences/setting:general");
  EXPECT_EQ(sent[1].method + " " + sent[1].path, "PUT /v1/workspace/preferences/setting:general");
  // The merge goes one level deep. `a` is replaced and `b` survives, but `n` is replaced whole and
  // loses its stored `y`. A null is stored as a value; it does not remove the key.
  EXPECT_EQ(sent[1].body, R"({"value":{"a":1,"b":2,"n":{"x":1},"z":null}})");
  EXPECT_EQ(sent[2].method + " " + sent[2].path, "GET /v1/workspace/heartbeat");
  EXPECT_EQ(sent[3].method + " " + sent[3].path + "?" + sent[3].query,
            "GET /v1/workspace/preferences?prefix=setting:");

  // Nothing stored yet: the merge starts from an empty object.
  fake.clear_requests();
  // Takes over from the 200 registered above. A 404 on this read must not fail the save.
  fake.on("GET", "/v1/workspace/preferences/setting:general").reply(404, R"({"error":{"message":"none"}})");
  EXPECT_TRUE(call("save_workspace_settings", R"({"category":"general","values":{"a":1}})").ok);
  ASSERT_GE(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[1].body, R"({"value":{"a":1}})");
}

TEST_F(Settings, CategoriesAndShapes) {
  struct Case {
    const char* category;
    const char* values;
    const char* first;  // "METHOD path" of the first request, or nullptr when nothing is sent
    const char* body;   // the first write's body
    const char* error;  // nullptr: succeeds
  };
  // The category is compared exactly, so `Heartbeat` is an ordinary preference. The heartbeat
  // accepts null or a list and sends it unwrapped, while other categories need an object and send
  // it inside `value`. `a/b` is encoded to stay one path segment, and an empty category is
  // accepted.
  const Case cases[] = {
      {"general", "[1]", nullptr, nullptr, "a settings save is an object of fields"},
      {"general", "null", nullptr, nullptr, "a settings save is an object of fields"},
      {"general", R"("x")", nullptr, nullptr, "a settings save is an object of fields"},
      {"heartbeat", "null", "PUT /v1/workspace/heartbeat", "null", nullptr},
      {"heartbeat", "[1]", "PUT /v1/workspace/heartbeat", "[1]", nullptr},
      {"Heartbeat", "{}", "GET /v1/workspace/preferences/setting:Heartbeat", R"({"value":{}})", nullptr},
      {"a/b", "{}", "GET /v1/workspace/preferences/setting:a%2Fb", R"({"value":{}})", nullptr},
      {"", "{}", "GET /v1/workspace/preferences/setting:", R"({"value":{}})", nullptr},
  };
  answer_reads();
  fake.on("PUT", "/v1/workspace/heartbeat").reply(200, R"({"data":{"h":2}})");
  for (const char* path : {"/v1/workspace/preferences/setting:Heartbeat", "/v1/workspace/preferences/setting:a%2Fb",
                           "/v1/workspace/preferences/setting:"}) {
    // A stored value that is not an object is treated as empty, so the merge with `{}` writes
    // `{"value":{}}`.
    fake.on("GET", path).reply(200, R"({"data":{"value":"not an object"}})");
    fake.on("PUT", path).reply(200, R"({"data":{"value":{}}})");
  }
  for (const auto& c : cases) {
    fake.clear_requests();
    const std::string payload = std::string(R"({"category":")") + c.category + R"(","values":)" + c.values + "}";
    const Answer answer = call("save_workspace_settings", payload);
    if (c.error) {
      EXPECT_EQ(error_of(answer), c.error) << payload;
      // The shape is checked before the stored category is read, so not even a GET goes out.
      EXPECT_TRUE(fake.requests().empty()) << payload;
      continue;
    }
    EXPECT_TRUE(answer.ok) << payload << " " << answer.json;
    const auto sent = fake.requests();
    ASSERT_FALSE(sent.empty()) << payload;
    EXPECT_EQ(sent[0].method + " " + sent[0].path, c.first) << payload;
    // The write comes first for the heartbeat but second for a preference, so it is found by
    // method instead of by index.
    const auto write = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.method == "PUT"; });
    ASSERT_NE(write, sent.end()) << payload;
    EXPECT_EQ(write->body, c.body) << payload;
  }
}

TEST_F(Settings, AHeartbeatOfTheWrongShapeStopsBeforeTheListing) {
  answer_reads(R"({"data":[]})");
  EXPECT_EQ(error_of(call("workspace_settings")), "The heartbeat settings came back in a shape this app cannot read.");
  // The heartbeat is read and checked first; once it is refused, the listing is not requested.
  EXPECT_EQ(fake.count("GET", "/v1/workspace/preferences"), 0u);
  // This write answer has no `data`, and a later heartbeat read would still return a list. Either
  // way the listing must not be reached.
  fake.on("PUT", "/v1/workspace/heartbeat").reply(200, R"({"h":1})");
  EXPECT_EQ(error_of(call("save_workspace_settings", R"({"category":"heartbeat","values":{}})")),
            "The heartbeat settings came back in a shape this app cannot read.");
  EXPECT_EQ(fake.count("GET", "/v1/workspace/preferences"), 0u);
}

TEST_F(Settings, AFailureAfterTheWriteIsStillAFailure) {
  fake.on("GET", "/v1/workspace/preferences/setting:x").reply(200, R"({"data":{"value":{}}})");
  fake.on("PUT", "/v1/workspace/preferences/setting:x").reply(200, R"({"data":{"value":{}}})");
  fake.on("GET", "/v1/workspace/heartbeat").reply(200, R"({"data":{}})");
  // A listed preference without `value` fails the whole read, unlike the value of 3 in
  // `answer_reads`, which is merely left out.
  fake.on("GET", "/v1/workspace/preferences").reply(200, R"({"data":{"preferences":[{"key":"setting:x"}]}})");
  const std::string error = error_of(call("save_workspace_settings", R"({"category":"x","values":{"a":1}})"));
  EXPECT_EQ(error.rfind("unexpected response shape: missing field `value`", 0), 0u) << error;
  // The write was sent once and answered with 200 before the error arose. An error from a save
  // therefore does not mean that nothing was written.
  EXPECT_EQ(fake.count("PUT", "/v1/workspace/preferences/setting:x"), 1u);
}

// The `heartbeat` member appears even when its object is empty; with no preferences listed, no
// other category is added.
TEST_F(Settings, NothingStoredGivesOnlyTheHeartbeat) {
  fake.on("GET", "/v1/workspace/heartbeat").reply(200, R"({"data":{}})");
  fake.on("GET", "/v1/workspace/preferences").reply(200, R"({"data":{"preferences":[]}})");
  EXPECT_EQ(call("workspace_settings").json, R"({"heartbeat":{}})");
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
