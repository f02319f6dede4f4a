/*
 * Tests fetching a URL under a policy that decides which targets are allowed, how large the body
 * may grow and which redirects are followed. The policy's app_service_base matters most: with a
 * remote base, loopback targets are refused, while with the fake platform's own loopback address
 * as base they are allowed. FakePlatform serves canned answers and records requests, which lets
 * the tests prove that a refused URL was never requested there.
 */
#include "net/outside_fetch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.hpp"

namespace vantrel::net {
namespace {

using vantrel::testing::FakePlatform;

// The cap of 1000 bytes is what the body sizes in the tests are built around. follow_redirect
// keeps its default here; the redirect test sets it on a copy.
OutsideFetchPolicy policy_for(const std::string& base, std::uint64_t cap = 1000) {
  OutsideFetchPolicy policy;
  policy.app_service_base = base;
  policy.max_body_bytes = cap;
  policy.time_limit = std::chrono::milliseconds(5000);
  return policy;
}

TEST(OutsideFetch, NonPublicAddresses) {
  struct Case {
    const char* address;
    bool non_public;
  };
  const Case cases[] = {
      {"127.0.0.1", true},    {"10.1.2.3", true},     {"172.16.0.1", true},  {"172.32.0.1", false},
      {"192.168.1.1", true},  {"169.254.169.254", true}, {"100.64.0.1", true}, {"0.0.0.0", true},
      {"8.8.8.8", false},     {"::1", true},          {"::", true},          {"fe80::1", true},
      {"fd00::1", true},      {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"2001:4860::8888", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_non_public_address(c.address), c.non_public) << c.address;
}

TEST(OutsideFetch, RefusesBeforeSending) {
  FakePlatform fake;
  HttpClient client;
  const auto remote = policy_for("https://api.example.test");
  // The first URL points at a running server, so a request that slipped out would show in
  // fake.requests() at the end.
  for (const std::string& url : {fake.base_url() + "/x", std::string("https://127.0.0.1:1/x"),
                                std::string("https://localhost/x"), std::string("https://[::1]/x"),
                                std::string("ftp://example.com/x"), std::string("not a url")}) {
    auto answer = fetch_outside(client, url, remote);
    ASSERT_FALSE(answer.has_value()) << url;
    EXPECT_EQ(answer.error().kind, OutsideFetchErrorKind::refused) << url;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(OutsideFetch, ALocalPlatformAllowsLoopbackAndCapsTheBody) {
  FakePlatform fake;
  HttpClient client;
  fake.on("GET", "/exact").reply(200, std::string(1000, 'a'));
  fake.on("GET", "/over").reply(200, std::string(1001, 'a'));
  const auto local = policy_for(fake.base_url());
  // The cap is inclusive: 1000 bytes pass and 1001 are too large.
  auto exact = fetch_outside(client, fake.base_url() + "/exact", local);
  ASSERT_TRUE(exact.has_value()) << exact.error().detail;
  EXPECT_EQ(exact->body.size(), 1000u);
  auto over = fetch_outside(client, fake.base_url() + "/over", local);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, OutsideFetchErrorKind::too_large);

  // A compressed answer is capped by what it inflates to, however small it came.
  using vantrel::testing::gzip;
  fake.on("GET", "/exact.gz").reply(200, gzip(std::string(1000, 'a'))).header("Content-Encoding", "gzip");
  fake.on("GET", "/over.gz").reply(200, gzip(std::string(1001, 'a'))).header("Content-Encoding", "gzip");
  // This inflates to 16 MiB, or 16,777,216 bytes, over sixteen thousand times the cap.
  fake.on("GET", "/bomb.gz")
      .reply(200, gzip(std::string(16u << 20, '\0')))
      .header("Content-Encoding", "gzip");
  auto exact_packed = fetch_outside(client, fake.base_url() + "/exact.gz", local);
  ASSERT_TRUE(exact_packed.has_value()) << exact_packed.error().detail;
  EXPECT_EQ(exact_packed->body, std::string(1000, 'a'));
  for (const char* path : {"/over.gz", "/bomb.gz"}) {
    auto packed = fetch_outside(client, fake.base_url() + path, local);
    ASSERT_FALSE(packed.has_value()) << path;
    EXPECT_EQ(packed.error().kind, OutsideFetchErrorKind::too_large) << path;
  }
}

TEST(OutsideFetch, RedirectsAreCheckedAgain) {
  FakePlatform fake;
  HttpClient client;
  const auto local = policy_for(fake.base_url());
  // The Location is only a path, so it has to be resolved against the URL that sent it.
  fake.on("GET", "/a").reply(302).header("Location", "/b");
  fake.on("GET", "/b").reply(200, "done");
  auto followed = fetch_outside(client, fake.base_url() + "/a", local);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->body, "done");

  // The first hop is allowed, so the refusal can only come from checking the redirect target as
  // well.
  fake.on("GET", "/to-ftp").reply(302).header("Location", "ftp://example.com/x");
  auto ftp = fetch_outside(client, fake.base_url() + "/to-ftp", local);
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().kind, OutsideFetchErrorKind::refused);

  auto rule = local;
  // Returning false for "/b" is not an error: the fetch stops there and hands back the 302 itself.
  rule.follow_redirect = [](const UrlParts& target) { return target.path != "/b"; };
  auto stopped = fetch_outside(client, fake.base_url() + "/a", rule);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->status, 302);

  fake.on("GET", "/loop").reply(302).header("Location", "/loop");
  fake.clear_requests();
  auto loop = fetch_outside(client, fake.base_url() + "/loop", local);
  ASSERT_TRUE(loop.has_value());
  EXPECT_EQ(loop->status, 302);
  // The first request and four followed redirects make five; after that the last 302 is returned
  // as the answer.
  EXPECT_EQ(fake.count("GET", "/loop"), 5u);
}

}  // namespace
}  // namespace vantrel::net
