/*
 * Exercises the sign-in and consent commands that open a page in a browser and then block until
 * that browser comes back to a loopback address. A test starts such a command with std::async,
 * waits for the recorded address, finds the return address in it or in the start request, and
 * requests it as the browser would. Only then does it collect the answer, since collecting it
 * earlier would wait for a visit nobody makes. Commands that end without a hand-back are called
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "account_fixture.hpp"
#include "api/browser_sign_in.hpp"
#include "features/account/consent.hpp"
#include "net/http_client.hpp"
#include "platform/url_opener.hpp"
#include "shell/links.hpp"

namespace vantrel::features::account::testing {
namespace {

using namespace std::chrono_literals;

// The consents and the browser sign-in open their pages through a recording opener, and the test
// plays the browser coming back to the loopback listener.
class Browser : public AccountTest {
 protected:
  // The member initialiser below has already built the opener, because members are constructed
  // before this body runs.
  Browser() { shell::set_url_opener(opener); }
  ~Browser() override {
    shell::set_url_opener(nullptr);
    // The variable belongs to the whole process, so it is dropped here even when the test that set
    // it fails halfway.
    unsetenv("TARNWICK_WEBAPP_URL");
  }

  // The n-th address opened (from 1), once it has been.
  std::string opened(size_t n) {
    // The command runs on another thread, so its address may not be there yet: 500 tries 10 ms
    // apart allow about five seconds.
    for (int i = 0; i < 500; ++i) {
      auto all = opener->opened();
      if (all.size() >= n) return all[n - 1];
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "nothing opened";
    return {};
  }

  static std::string query_member(const std::string& url, const std::string& key) {
    std::smatch m;
    // Requiring ? or & before the key keeps `port` from matching inside `desktop_port`. The value
    // stays percent-encoded, and a missing key gives the same empty string as an empty value. The
    // key enters the pattern unescaped, so it must hold no regex characters.
    if (!std::regex_search(url, m, std::regex("[?&]" + key + "=([^&]*)"))) return {};
    return m[1];
  }

  net::Response visit(const std::string& url) {
    net::Request request;
    request.url = url;
    auto answer = client.send(request);
    EXPECT_TRUE(answer.has_value()) << url;
    // A transport failure is recorded without stopping the test, and the default response lets the
    // caller carry on.
    return answer ? std::move(*answer) : net::Response{};
  }

  // The loopback address the browser returns to after the n-th consent, from its start request's body.
  std::string return_to(const std::string& start_path, size_t n = 1) {
    opened(n);
    // The first request on this path wins, so a test that repeats a consent clears the requests in
    // between. The opener's list is not cleared with them, which is why n keeps growing.
    for (const auto& r : fake.requests()) {
      if (r.path == start_path) return parsed(r.body)["returnTo"].get<std::string>();
    }
    ADD_FAILURE() << "no start request " << start_path;
    return {};
  }

  std::shared_ptr<platform::RecordingUrlOpener> opener = std::make_shared<platform::RecordingUrlOpener>();
  net::HttpClient client;
};

TEST_F(Browser, SignInThroughTheWebAppStartsTheSession) {
  // The two trailing slashes must collapse: the expected address has one slash before `login`.
  setenv("TARNWICK_WEBAPP_URL", "https://web.test//", 1);
  auto attempt =
      std::async(std::launch::async, [&] { return call("google_sign_in", R"({"provider":"microsoft"})"); });
  const std::string login = opened(1);
  EXPECT_TRUE(std::regex_match(
      login,
      std::regex(
          R"(https://web\.test/login\?desktop_port=\d+&desktop_nonce=[0-9a-f]{32}&provider=microsoft)")))
      << login;
  const std::string back =
      "http://127.0.0.1:" + query_member(login, "desktop_port") + "/auth/callback?state=";
  const std::string nonce = query_member(login, "desktop_nonce");

  // A return with the wrong state is turned away and must leave the attempt waiting, which the 100
  // ms timeout shows.
  EXPECT_EQ(visit(back + "wrong&kind=app&token=t").status, 403);
  EXPECT_EQ(attempt.wait_for(100ms), std::future_status::timeout);

  // A second call while the first waits brings the same page back and ends at once.
  EXPECT_EQ(call("google_sign_in").json, "null");
  // Equal addresses mean the same port and nonce, so either page can finish the first attempt.
  EXPECT_EQ(opened(2), login);

  const auto page = visit(back + nonce + "&kind=app&token=t1&refresh_token=r1");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.view().find("https://web.test/login?signed_in=1"), std::string::npos);
  EXPECT_EQ(attempt.get().json, "null");

  auto state = shell::lock_state(app);
  // The hand-back carried `t1`, yet the device token reads `local-session`, and this path
  // remembers no e-mail address.
  EXPECT_EQ(state->device_token.value_or(""), "local-session");
  EXPECT_FALSE(state->busy);
  EXPECT_FALSE(state->sign_in_error);
  EXPECT_FALSE(state->pending_browser_sign_in);
  EXPECT_EQ(state->remembered.email, "");
}

// The command still answers null when the hand-back carries an error. The reason travels in the
// second state event, decoded from `You%20said%20no.` to `You said no.`
TEST_F(Browser, AFailedHandBackEndsInTheSnapshot) {
  auto attempt = std::async(std::launch::async, [&] { return call("google_sign_in", "{}"); });
  const std::string login = opened(1);
  EXPECT_EQ(query_member(login, "provider"), "");
  visit("http://127.0.0.1:" + query_member(login, "desktop_port") + "/auth/callback?state=" +
        query_member(login, "desktop_nonce") + "&error=access_denied&error_description=You%20said%20no.");
  EXPECT_EQ(attempt.get().json, "null");
  const auto events = state_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["busy"], true);
  EXPECT_EQ(events[1]["busy"], false);
  EXPECT_EQ(events[1]["authError"], "You said no.");
}

TEST_F(Browser, ABrowserThatCannotOpenEndsTheAttempt) {
  // The opener's failure ends the attempt by itself, so the call can run on this thread, and the
  // opener's text becomes the sign-in error.
  opener->fail_with("No browser here.");
  EXPECT_EQ(call("google_sign_in", R"({"provider":"google"})").json, "null");
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->sign_in_error.value_or(""), "No browser here.");
  EXPECT_FALSE(state->busy);
}

TEST_F(Browser, AnUnknownProviderIsRefusedBeforeAnything) {
  // Unlike a failed browser sign-in, which answers null, a bad argument makes the call itself
  // fail.
  const Answer answer = call("google_sign_in", R"({"provider":"apple"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("unknown variant `apple`, expected `google` or `microsoft`"), std::string::npos);
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(Browser, OAuthSignInEndsThePreviousSessionAndStartsItsOwn) {
  // A CRM session is put in place first, so the empty CRM fields at the end prove that it was
  // ended.
  sign_in_crm(77);
  fake.on("POST", "/v1/auth/oauth/start")
      .reply(200, R"({"data":{"redirectUrl":"https://provider.test/consent"}})");
  fake.on("POST", "/v1/auth/oauth/complete")
      .reply(
          200,
          R"({"account":{"email":"ann@x.test","id":4},"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  auto attempt =
      std::async(std::launch::async, [&] { return call("app_oauth_sign_in", R"({"provider":"google"})"); });
  EXPECT_EQ(opened(1), "https://provider.test/consent");
  const std::string back = return_to("/v1/auth/oauth/start");
  EXPECT_TRUE(back.starts_with("http://127.0.0.1:")) << back;
  // The return address already has a query, hence the & before `code`.
  EXPECT_EQ(visit(back + "&code=abc").status, 200);

  const Answer answer = attempt.get();
  EXPECT_EQ(answer.json, R"({"email":"ann@x.test","id":4})");
  const auto requests = fake.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  EXPECT_EQ(parsed(requests[0].body)["provider"], "google");
  EXPECT_EQ(requests[1].path, "/v1/auth/oauth/complete");
  EXPECT_EQ(requests[1].body, R"({"code":"abc"})");
  EXPECT_FALSE(requests[1].headers.contains("Authorization"));

  auto state = shell::lock_state(app);
  EXPECT_FALSE(state->crm_access_token);
  EXPECT_FALSE(state->crm_refresh_token);
  EXPECT_FALSE(state->crm_user);
  EXPECT_EQ(state->device_token.value_or(""), "local-session");
  EXPECT_EQ(state->remembered.email, "ann@x.test");
  EXPECT_FALSE(state_events().empty());
}

TEST_F(Browser, OAuthSignInThatCameBackAsSomethingElse) {
  sign_in_app();
  fake.on("POST", "/v1/auth/oauth/start").reply(200, R"({"data":{"redirectUrl":"https://provider.test/c"}})");
  fake.on("POST", "/v1/auth/oauth/complete")
      .reply(200, R"({"account":null,"accessToken":"a","refreshToken":"r"})");

  auto connected =
      std::async(std::launch::async, [&] { return call("app_oauth_sign_in", R"({"provider":"g"})"); });
  // A `connected` return is the wrong kind for a sign-in, so the command ends before exchanging
  // any code; the zero count confirms it.
  visit(return_to("/v1/auth/oauth/start") + "&connected=google:ann@x.test");
  EXPECT_EQ(connected.get().json, R"("The flow came back as a connection, not a sign-in.")");
  EXPECT_EQ(fake.count("POST", "/v1/auth/oauth/complete"), 0u);

  // A completion answer without expiresIn stores nothing.
  fake.clear_requests();
  auto incomplete =
      std::async(std::launch::async, [&] { return call("app_oauth_sign_in", R"({"provider":"g"})"); });
  visit(return_to("/v1/auth/oauth/start", 2) + "&code=c");
  const Answer refused = incomplete.get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json.rfind(R"("unexpected response shape: missing field `expiresIn`)", 0), 0u)
      << refused.json;
  auto state = shell::lock_state(app);
  // The earlier session must survive the refused completion, so the old token is expected and not
  // `a`.
  EXPECT_EQ(state->app_access_token.value_or(""), "app-token");
}

TEST_F(Browser, ConnectionsAndDelegation) {
  sign_in_app();
  fake.on("POST", "/v1/connections/start")
      .reply(200, R"({"data":{"redirectUrl":"https://provider.test/c"}})");
  auto connect = std::async(std::launch::async,
                            [&] { return call("app_connect_provider", R"({"provider":"google"})"); });
  // Digits stay text: `connected=123` answers the JSON string "123", not a number.
  visit(return_to("/v1/connections/start") + "&connected=123");
  EXPECT_EQ(connect.get().json, R"("123")");
  EXPECT_EQ(fake.requests()[0].headers.find("Authorization").value_or(""), "Bearer app-token");

  fake.clear_requests();
  fake.on("POST", "/v1/workspace/delegation/microsoft/start")
      .reply(200, R"({"data":{"redirectUrl":"https://login.microsoft.test/adminconsent"}})");
  fake.on("POST", "/v1/connections/microsoft/resume").reply(200, R"({"delegated":"contoso","n":1})");
  auto delegate = std::async(std::launch::async, [&] { return call("app_start_microsoft_delegation"); });
  // A `resume` value is not the result yet. It is posted on as the `query`, and the organisation's
  // name comes from `delegated` in that second answer.
  visit(return_to("/v1/workspace/delegation/microsoft/start", 2) + "&resume=abc");
  EXPECT_EQ(delegate.get().json, R"("contoso")");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(parsed(requests[0].body).size(), 1u);  // returnTo only
  EXPECT_EQ(requests[1].body, R"({"query":"abc"})");

  fake.clear_requests();
  auto wrong = std::async(std::launch::async, [&] { return call("app_start_microsoft_delegation"); });
  visit(return_to("/v1/workspace/delegation/microsoft/start", 3) + "&connected=x");
  EXPECT_EQ(wrong.get().json, R"("The flow came back as a sign-in, not an organisation consent.")");
}

TEST_F(Browser, AStartTheServiceRefusesOpensNothing) {
  fake.on("POST", "/v1/connections/start").reply(200, R"({"data":{}})");
  sign_in_app();
  // A 200 without `redirectUrl` fails to decode before a page is opened, so nothing waits and no
  // second thread is needed.
  const Answer answer = call("app_connect_provider", R"({"provider":"google"})");
  EXPECT_EQ(answer.json.rfind(R"("unexpected response shape: missing field `redirectUrl`)", 0), 0u)
      << answer.json;
  EXPECT_TRUE(opener->opened().empty());
}

TEST(OAuthOutcome, ResumeAnswers) {
  struct Case {
    const char* answer;
    api::HandBackOutcome outcome;
  };
  using Kind = api::HandBackOutcome::Kind;
  // Of these answers, just a top-level `delegated` is a success. A second `resume` is turned into
  // a failure instead of another round, and `connected` under `data` counts as no result, like
  // null.
  const Case cases[] = {
      {R"({"delegated":"contoso"})", {Kind::delegated, "contoso"}},
      {R"({"resume":"again"})", {Kind::failure, "The service handed the consent back again. Try again."}},
      {R"({"data":{"connected":"x"}})", {Kind::failure, "The sign-in came back with no result. Try again."}},
      {"null", {Kind::failure, "The sign-in came back with no result. Try again."}},
      {R"({"error":"provider_refused"})", {Kind::failure, "The sign-in was cancelled at the provider."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::oauth_outcome(json::parse(c.answer).value_or(Json())), c.outcome) << c.answer;
  }
}

}  // namespace
}  // namespace vantrel::features::account::testing
