/*
 * Tests the browser round trips: the address of the web login, a delegation consent run from start
 * to finish, and the sentences made from an OAuth answer. The fixture swaps the shell's URL opener
 * for a recording one, so a flow hands its address to the test instead of to a browser. The test
 * then plays the browser with a real HTTP client against the loopback address the flow listens on,
 * while the fake platform answers the API calls.
 */
#include "api/browser_sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "api/token_store.hpp"
#include "core/json/reader.hpp"
#include "net/http_client.hpp"
#include "shell/links.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
namespace support = vantrel::testing;

class BrowserFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opener_ = std::make_shared<platform::RecordingUrlOpener>();
    shell::set_url_opener(opener_);
    ::setenv("TARNWICK_WEBAPP_URL", "https://web.example/", 1);
  }
  void TearDown() override {
    // The opener and the variable belong to the whole process, so both are undone or later tests
    // would inherit them.
    shell::set_url_opener(nullptr);
    ::unsetenv("TARNWICK_WEBAPP_URL");
  }
  // The first address the flow opened in the browser, once it has.
  std::string opened() {
    // The flow runs on another thread, so this polls: 500 tries 10 ms apart allow about five
    // seconds, and then the empty string fails the caller's comparison instead of hanging.
    for (int i = 0; i < 500; ++i) {
      auto all = opener_->opened();
      if (!all.empty()) return all.front();
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  static std::string query_of(const std::string& url, const std::string& key) {
    return query_value(decode_query(url.substr(url.find('?') + 1)), key).value_or("");
  }
  net::Response get(const std::string& url) {
    net::Request request;
    request.url = url;
    auto answer = client_.send(request);
    EXPECT_TRUE(answer) << answer.error().detail;
    return answer ? std::move(*answer) : net::Response{};
  }

  support::SignedInApp env_;
  std::shared_ptr<platform::RecordingUrlOpener> opener_;
  net::HttpClient client_;
};

TEST(WebLoginUrl, NamesPortNonceAndProvider) {
  EXPECT_EQ(web_login_url("https://w", 4242, "ab", std::nullopt),
            "https://w/login?desktop_port=4242&desktop_nonce=ab");
  EXPECT_EQ(web_login_url("https://w", 1, "n", records::SignInProvider::Microsoft),
            "https://w/login?desktop_port=1&desktop_nonce=n&provider=microsoft");
  EXPECT_EQ(make_nonce().size(), 32u);
}

TEST_F(BrowserFlowTest, DelegationConsentResumesThroughThePlatform) {
  env_.sign_in("acc", "ref");
  env_.fake.on("POST", "/v1/workspace/delegation/microsoft/start")
      .reply(200, R"({"data":{"redirectUrl":"https://consent.example/x"}})");
  env_.fake.on("POST", "/v1/connections/microsoft/resume").reply(200, R"({"delegated":"contoso","n":1})");
  auto run = std::async(std::launch::async, [&] {
    return run_connection_consent(env_.app, {ConsentStart::Kind::microsoft_delegation, {}}, "microsoft");
  });
  // The address comes from the answer to the start call, so once it has been opened that call is
  // already recorded and can be read below.
  EXPECT_EQ(opened(), "https://consent.example/x");
  auto start = json::parse(env_.fake.requests().front().body);
  ASSERT_TRUE(start);
  const std::string return_to = (*start)["returnTo"].get<std::string>();
  EXPECT_TRUE(return_to.starts_with("http://127.0.0.1:")) << return_to;
  // Cut at the '?', the address loses its state and the run keeps waiting; the next request keeps
  // the query and ends it.
  EXPECT_EQ(get(return_to.substr(0, return_to.find('?')) + "?resume=abc").status, 403) << "no state, ignored";
  EXPECT_EQ(get(return_to + "&resume=abc").status, 200);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get(), (HandBackOutcome{HandBackOutcome::Kind::delegated, "contoso"}));
  EXPECT_EQ(env_.fake.last_request()->body, R"({"query":"abc"})");
}

TEST(OAuthOutcome, ReadsStringMembersOnly) {
  EXPECT_EQ(oauth_outcome(*json::parse(R"({"resume":"x"})")).value,
            "The service handed the consent back again. Try again.");
  // A code inside data is not looked for, so this counts as no result.
  EXPECT_EQ(oauth_outcome(*json::parse(R"({"data":{"code":"c"}})")).value,
            "The sign-in came back with no result. Try again.");
  EXPECT_EQ(oauth_outcome(*json::parse(R"({"error":"provider_refused"})")).value,
            "The sign-in was cancelled at the provider.");
  EXPECT_EQ(oauth_outcome(Json(nullptr)).value, "The sign-in came back with no result. Try again.");
}

}  // namespace
}  // namespace vantrel::api
