/*
 * Tests the loopback listener that takes a sign-in or consent back from the browser, together with
 * the query decoding and the HTML page it depends on. The listener is opened first so that its
 * port is known; a wait then runs on its own thread while the test sends requests as a browser
 * would. Requests to other paths or without the right state get an error status and leave the wait
 * running. The matching one gets a page and settles the outcome, and otherwise the deadline does.
 */
#include "api/hand_back.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net/http_client.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
using Kind = HandBackOutcome::Kind;

TEST(HandBackQuery, DecodesPairsAndReadsTheOutcome) {
  struct Case {
    std::string query;
    HandBackOutcome outcome;
  };
  // A code wins over an error, an empty resume is passed over, and the first of two codes counts.
  // The account behaves differently when absent and when empty: absent gives "another account",
  // while an empty one is put into the sentence as it is.
  const Case cases[] = {
      {"code=a%20b+c&error=x", {Kind::code, "a b c"}},
      {"resume=&code=c1&code=c2", {Kind::code, "c1"}},
      {"resume=r&connected=x", {Kind::resume, "r"}},
      {"delegated=contoso", {Kind::delegated, "contoso"}},
      {"", {Kind::failure, "The sign-in came back with no result. Try again."}},
      {"error=", {Kind::failure, "The sign-in came back with no result. Try again."}},
      {"error=mailbox_claimed",
       {Kind::failure, "another account is already connected to another processor."}},
      {"error=mailbox_claimed&account=", {Kind::failure, " is already connected to another processor."}},
      {"error=provider_refused", {Kind::failure, "The sign-in was cancelled at the provider."}},
      {"error=WRONG_ACCOUNT", {Kind::failure, "The sign-in failed (WRONG_ACCOUNT). Try again."}},
      {"error=wrong_account&account=a%40b.com",
       {Kind::failure,
        "Google signed in as a@b.com, which does not receive that address — connect the account the address "
        "belongs "
        "to."}},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_from_query(decode_query(c.query)), c.outcome) << c.query;
  // An empty pair is skipped, a key without '=' gets an empty value, and a malformed escape stays
  // as written. The lone byte C3 is not valid UTF-8, so it becomes the replacement character
  // U+FFFD.
  EXPECT_EQ(decode_query("a&&b=%zz&c=%C3"), (QueryPairs{{"a", ""}, {"b", "%zz"}, {"c", "\xEF\xBF\xBD"}}));
}

TEST(HandBackPage, EscapesTextAndScriptAddress) {
  const std::string page = hand_back_response("<Title> & \"co\"", "it's", std::nullopt);
  EXPECT_NE(page.find("<title>&lt;Title&gt; &amp; &quot;co&quot; — Vantrel</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1 id=\"t\">&lt;Title&gt; &amp; &quot;co&quot;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p id=\"d\">it&#39;s</p>"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"no-referrer\">"), std::string::npos);
  const auto script = page.substr(page.find("<script>"));
  // The 9 is the length of the closing tag, so the 90 characters cover the script element with
  // both its tags.
  EXPECT_EQ(script.substr(0, script.find("</script>") + 9).size(), 90u);
  EXPECT_EQ(script.find("location.replace"), std::string::npos);

  const std::string moving =
      hand_back_response("Signed in", "Taking you back…",
                         std::string_view("https://app.example/x\"</script><script>alert(1)//"));
  EXPECT_NE(
      moving.find(
          R"(location.replace("https://app.example/x\"\u003C/script\u003E\u003Cscript\u003Ealert(1)//");)"),
      std::string::npos);
  EXPECT_EQ(moving.find("alert(1)//\")"), moving.find("alert(1)//\");"));
  // U+2028 is a line separator that older JavaScript does not accept inside a string literal, so
  // it is escaped along with the newline.
  EXPECT_EQ(escape_script_string("a\\b\n\xE2\x80\xA8"), "a\\\\b\\u000A\\u2028");
}

class HandBackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = HandBackListener::open();
    ASSERT_TRUE(opened) << opened.error().message;
    listener_ = std::move(*opened);
  }
  net::Response get(const std::string& target) {
    net::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(listener_->port()) + target;
    request.timeout = 5s;
    auto answer = client_.send(request);
    EXPECT_TRUE(answer) << answer.error().detail;
    return answer ? std::move(*answer) : net::Response{};
  }

  net::HttpClient client_;
  std::unique_ptr<HandBackListener> listener_;
};

TEST_F(HandBackListenerTest, SignInWaitIgnoresStrangersAndEndsOnTheHandBack) {
  auto waiting = std::async(std::launch::async, [&] {
    return await_sign_in_hand_back(*listener_, "nonce1", "https://web.example/login?signed_in=1");
  });
  EXPECT_EQ(get("/favicon.ico").status, 404);
  // The state differs from nonce1 in case alone, which shows that the comparison is exact.
  auto wrong = get("/auth/callback?state=NONCE1&kind=app&token=t");
  EXPECT_EQ(wrong.status, 403);
  EXPECT_NE(wrong.body.view().find("<h1 id=\"t\">Ignored</h1>"), std::string::npos);
  // A wait of zero just asks for the state: the two turned-away requests must not have ended the
  // sign-in.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  // A further segment after the callback path is accepted too, and %40 in the email is decoded to
  // '@'.
  auto good = get("/auth/callback/x?state=nonce1&kind=app&token=tok&email=me%40example.com");
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.headers.find("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(good.body.view().find("location.replace(\"https://web.example/login?signed_in=1\")"), std::string::npos);
  auto result = waiting.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->token, "tok");
  // The hand-back carried no refresh token, and that reads as empty rather than as a failure.
  EXPECT_EQ(result->refresh_token, "");
  EXPECT_EQ(result->email, "me@example.com");
}

TEST_F(HandBackListenerTest, SignInFailuresAreSettledWithTheirSentence) {
  auto waiting =
      std::async(std::launch::async, [&] { return await_sign_in_hand_back(*listener_, "n", "https://w"); });
  // The browser gets a 200 because the state matches; the refusal of this kind reaches the waiting
  // side as an error.
  EXPECT_EQ(get("/auth/callback?state=n&kind=crm&token=t").status, 200);
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "That sign-in came from the old CRM door, which is closed. Sign in to Vantrel again.");
}

TEST_F(HandBackListenerTest, WaitEndsAtTheDeadlineOfItsClock) {
  // Declared before the future on purpose of lifetime: locals are destroyed in reverse, and the
  // future's destructor joins the thread that still reads this counter through the clock.
  std::atomic<int64_t> seconds{0};
  auto clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); };
  auto waiting =
      std::async(std::launch::async, [&] { return serve_oauth_hand_back(*listener_, "n", clock); });
  EXPECT_EQ(get("/oauth/return/").status, 404);  // answered, so the wait (and its deadline) has begun
  // The wait began at second 0 and lasts 300, so at 299 it must still be running, and a request
  // without state must not end it either.
  seconds = 299;
  EXPECT_EQ(get("/oauth/return?code=c").status, 403) << "the consent checks its state too";
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // Reaching the limit exactly is enough. No request arrives now, so the wait has to notice the
  // clock by itself.
  seconds = 300;
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), (HandBackOutcome{Kind::failure, "The sign-in timed out. Try again."}));
}

TEST_F(HandBackListenerTest, OAuthReturnWithItsStateGivesTheOutcome) {
  auto waiting = std::async(std::launch::async, [&] { return serve_oauth_hand_back(*listener_, "n"); });
  net::Request post;
  post.method = net::Method::post;
  // The outcome is read from the query even for a POST, whose body is empty here.
  post.url = listener_->oauth_return_address() + "?state=n&code=abc";
  auto answer = client_.send(post);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.view().find("All set"), std::string::npos);
  EXPECT_EQ(waiting.get(), (HandBackOutcome{Kind::code, "abc"}));
}

}  // namespace
}  // namespace vantrel::api
