/*
 * Tests the fake server that other tests rely on, by sending it real requests through HttpClient.
 * They pin down how scripted replies are used up, what is recorded of each request, and that a
 * delayed reply does not hold up shutdown.
 */
#include "support/fake_platform.hpp"

#include <gtest/gtest.h>

#include "net/http_client.hpp"

namespace vantrel::testing {
namespace {

net::TransportResult<net::Response> get(net::HttpClient& client, const FakePlatform& fake, std::string path) {
  // A deadline only for a fake that never answers; a loaded machine may take seconds.
  return client.send(net::Request{net::Method::get, fake.base_url() + path, {}, {}, std::chrono::seconds(60)});
}

TEST(FakePlatform, AnswersInTurnThenKeepsTheLastAnswer) {
  FakePlatform fake;
  // times() applies to the reply before it: 503 is served twice, then the 200, which has no count,
  // stays for good. Four requests give 503, 503, 200, 200, and a fifth still gets the 200.
  fake.on("GET", "/v1/me")
      .reply(503, "busy")
      .times(2)
      .reply(200, R"({"data":1})")
      .header("X-Request-Id", "r1");
  net::HttpClient client;
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(get(client, fake, "/v1/me")->status);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 200}));
  auto last = get(client, fake, "/v1/me");
  EXPECT_EQ(last->body, R"({"data":1})");
  EXPECT_EQ(last->headers.find("X-Request-Id"), "r1");
}

TEST(FakePlatform, AnAnswerLimitedToSomeTimesIsThenGone) {
  FakePlatform fake;
  fake.on("POST", "/v1/once").reply(201).times(1);
  net::HttpClient client;
  auto send = [&] {
    return client.send(
        net::Request{net::Method::post, fake.base_url() + "/v1/once", {}, {}, std::chrono::seconds(60)});
  };
  EXPECT_EQ(send()->status, 201);
  EXPECT_EQ(send()->status, 404);
  // The request that met the used-up route and got 404 is counted too.
  EXPECT_EQ(fake.count("POST", "/v1/once"), 2u);
}

TEST(FakePlatform, RecordsEveryRequestIncludingUnregisteredOnes) {
  FakePlatform fake;
  fake.on("PATCH", "/v1/boards/a%2Fb/rows").reply(204);
  net::HttpClient client;
  auto patched =
      client.send(net::Request{net::Method::patch,
                               fake.base_url() + "/v1/boards/a%2Fb/rows?x=%20y",
                               {{"Content-Type", "application/json"}, {"X-App-Platform", "windows"}},
                               std::string(R"({"a":1})"),
                               std::chrono::seconds(5)});
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->status, 204);
  auto unknown = get(client, fake, "/v1/nowhere");
  EXPECT_EQ(unknown->status, 404);

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "PATCH");
  // The path is kept as it was sent, still percent-encoded, with the query split off. Decoding
  // would turn a%2Fb into two segments and hide encoding mistakes in callers.
  EXPECT_EQ(sent[0].path, "/v1/boards/a%2Fb/rows");
  EXPECT_EQ(sent[0].query, "x=%20y");
  EXPECT_EQ(sent[0].headers.find("x-app-platform"), "windows");
  EXPECT_EQ(sent[0].headers.find("Content-Type"), "application/json");
  // cpp-httplib can add REMOTE_ADDR to a request's headers by itself; the record must hold only
  // what the client sent.
  EXPECT_FALSE(sent[0].headers.contains("REMOTE_ADDR"));
  EXPECT_EQ(sent[0].body, R"({"a":1})");
  EXPECT_EQ(sent[1].path, "/v1/nowhere");
  fake.clear_requests();
  EXPECT_TRUE(fake.requests().empty());
}

TEST(FakePlatform, StopsPromptlyWhileAnAnswerIsDelayed) {
  FakePlatform fake;
  fake.on("GET", "/slow").reply(200).delay(std::chrono::minutes(10));
  net::HttpClient client;
  // The client gives up after 100 ms, while the server side is still waiting out its ten minutes
  // when stop() is called.
  auto answer = client.send(
      net::Request{net::Method::get, fake.base_url() + "/slow", {}, {}, std::chrono::milliseconds(100)});
  EXPECT_FALSE(answer);
  fake.stop();  // would hang for ten minutes if the delay were not cut short
}

}  // namespace
}  // namespace vantrel::testing
