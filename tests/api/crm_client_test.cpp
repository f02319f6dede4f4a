/*
 * Tests how CRM requests are built and sent and how their failures turn into text. A request is
 * made from a base address, a method, a path and an optional token, goes to a fake server, and
 * comes back as JSON or as an error holding a text and an optional status. crm_http_error_text
 * makes the user's sentence from that error, preferring the message in the answer's body when it
 * says something specific.
 */
#include "api/crm_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "api/app_request.hpp"
#include "core/json/reader.hpp"
#include "records/crm_records.hpp"
#include "records/envelopes.hpp"
#include "support/fake_platform.hpp"
#include "support/recording_transport.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
namespace support = vantrel::testing;

class CrmClientTest : public ::testing::Test {
 protected:
  CrmResult<Json> get(const std::string& path, std::chrono::milliseconds timeout = kCrmTimeout) {
    // The two extra slashes check that the base address is trimmed before the path is joined: the
    // server must see /users/me, not ///users/me.
    auto request = build_crm_request(fake_.base_url() + "//", net::Method::get, path, "jwt");
    request.timeout = timeout;
    return crm_send_json(std::move(request));
  }
  support::FakePlatform fake_;
};

TEST_F(CrmClientTest, RequestCarriesOnlyItsOwnHeaders) {
  fake_.on("GET", "/users/me").reply(200, "{}");
  ASSERT_TRUE(get("users/me"));
  auto seen = fake_.last_request();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->path, "/users/me");
  EXPECT_EQ(seen->headers.find("Authorization"), "Bearer jwt");
  EXPECT_EQ(seen->headers.find("Content-Type"), "application/json");
  EXPECT_FALSE(seen->headers.contains("X-App-Platform"));

  fake_.on("POST", "/auth/refresh").reply(200, "{}");
  ASSERT_TRUE(
      crm_send_json(build_crm_request(fake_.base_url(), net::Method::post, "auth/refresh", std::nullopt)));
  seen = fake_.last_request();
  // A POST without a body still states a length of 0 but no content type, and without a token
  // there is no Authorization header.
  EXPECT_EQ(seen->headers.find("Content-Length"), "0");
  EXPECT_FALSE(seen->headers.contains("Content-Type"));
  EXPECT_FALSE(seen->headers.contains("Authorization"));
}

TEST_F(CrmClientTest, FailuresBecomeTheUsersSentence) {
  struct Case {
    int status;
    std::string body;
    std::string sentence;
  };
  // A message from the body is trimmed, loses the exact prefix "Tarnwick Core:" and is used if
  // something specific is left. Generic words such as Forbidden or ERROR, an empty rest or a body
  // that is not JSON give way to a sentence chosen by status. For the length limit, 1001
  // characters become 999 plus the ellipsis, which makes 1000, while exactly 1000 pass uncut. The
  // 2 MiB message is cut off in mid-string, so it no longer parses and the general sentence is
  // used.
  const Case cases[] = {
      {403, R"({"error":"Forbidden"})",
       "The CRM refused this request. This account may not hold the permission it needs. (HTTP 403)"},
      {409, R"({"error":{"message":"  Deal is locked  "}})", "Deal is locked (HTTP 409)"},
      {404, "<html>nope</html>",
       "The CRM does not have this endpoint. This build may be pointed at the wrong server. (HTTP 404)"},
      {500, R"({"error":"Tarnwick Core:   "})", "The CRM could not complete this request. (HTTP 500)"},
      {400, R"({"error":"Tarnwick Core: Stage is closed"})", "Stage is closed (HTTP 400)"},
      {400, R"({"error":"tarnwick core: Stage is closed"})", "tarnwick core: Stage is closed (HTTP 400)"},
      {422, R"({"error":"  ERROR "})", "The CRM could not complete this request. (HTTP 422)"},
      {401, "", "The CRM could not complete this request. (HTTP 401)"},
      {503, "", "The CRM could not complete this request. (HTTP 503)"},
      // At most 1000 characters of the CRM's message, and nothing past the first MiB of its answer.
      {400, R"({"error":")" + std::string(1001, 'w') + "\"}", std::string(999, 'w') + "\u2026 (HTTP 400)"},
      {400, R"({"error":")" + std::string(1000, 'w') + "\"}", std::string(1000, 'w') + " (HTTP 400)"},
      {400, R"({"error":")" + std::string(2 << 20, 'w') + "\"}",
       "The CRM could not complete this request. (HTTP 400)"},
  };
  for (const auto& c : cases) {
    fake_.on("GET", "/x").reply(c.status, c.body);
    // Clearing first makes the count below cover this case alone, so a retry on any status, 503
    // included, would show as a second request.
    fake_.clear_requests();
    auto answer = get("x");
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(crm_http_error_text(answer.error()), c.sentence) << c.body;
    EXPECT_EQ(answer.error().status, c.status);
    EXPECT_EQ(fake_.requests().size(), 1u) << "never resent";
  }
}

TEST_F(CrmClientTest, DetailCarriesTheFirst300Characters) {
  fake_.on("GET", "/long").reply(500, std::string(1000, 'a'));
  auto answer = get("long");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "HTTP 500: " + std::string(300, 'a'));

  std::string wide;
  // Each é takes two bytes, so 300 of them are 600 bytes; they must survive whole, which shows
  // that the limit counts characters and does not split one.
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  fake_.on("GET", "/wide").reply(500, wide);
  answer = get("wide");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "HTTP 500: " + wide);
}

TEST_F(CrmClientTest, BodiesThatAreNotJsonOrNotTheShape) {
  fake_.on("GET", "/empty").reply(200, "");
  auto empty = get("empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(crm_http_error_text(empty.error()), "bad response: not JSON");

  fake_.on("GET", "/shape").reply(200, R"({"data":{"token":"a"}})");
  auto shape = crm_send_as<records::CrmEnvelope<records::TokenPair>>(
      build_crm_request(fake_.base_url(), net::Method::get, "shape", std::nullopt));
  ASSERT_FALSE(shape);
  EXPECT_TRUE(shape.error().text.starts_with("unexpected response shape: missing field `refresh_token`"))
      << shape.error().text;
}

TEST_F(CrmClientTest, TimeoutAndRefusedConnectionTexts) {
  fake_.on("GET", "/slow").reply(200, "{}").delay(3s);
  // The server holds its answer for 3 s, well past the 1 s limit, so the timeout is what ends the
  // call.
  auto slow = get("slow", 1s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(crm_http_error_text(slow.error()),
            "The CRM did not respond. Check your connection and try again.");

  // The address is read before the server stops, so the request goes to a port where nothing
  // listens any more.
  const std::string base = fake_.base_url();
  fake_.stop();
  auto refused = crm_send_json(build_crm_request(base, net::Method::get, "x", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Network error: ")) << refused.error().text;
  // No HTTP answer arrived, so there is no status to report.
  EXPECT_FALSE(refused.error().status);
}

TEST(CrmErrorBody, CleansTheMessage) {
  // No message means the caller falls back to its own sentence: generic phrases, an error that is
  // neither text nor an object with a message, and a body that is not an object all end there.
  EXPECT_EQ(crm_error_body_message(R"({"error":{"message":"Unauthorized"}})"), std::nullopt);
  EXPECT_EQ(crm_error_body_message(R"({"error":"Internal Server Error"})"), std::nullopt);
  EXPECT_EQ(crm_error_body_message(R"({"error":7})"), std::nullopt);
  EXPECT_EQ(crm_error_body_message(R"([1])"), std::nullopt);
  EXPECT_EQ(crm_error_body_message(R"({"error":"Tarnwick Core:x"})"), "x");
}

}  // namespace
}  // namespace vantrel::api
