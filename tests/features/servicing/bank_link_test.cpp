/*
 * Runs the bank-link wait for real: start() hands an open listener to wait_for_bank_link on a
 * second thread, while the test thread plays the browser through get(). A hand-back with the right
 * state, or the deadline, makes the future ready with the outcome; other requests leave it
 * pending. The clock is passed in, so the ten-minute limit is reached by raising skipped, not by
 * waiting. The last tests take query_param and bank_link_state on their own.
 */
#include "features/servicing/bank_link.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace vantrel::features::servicing {
namespace {

class BankLink : public ::testing::Test {
 protected:
  // A wait a failed check left behind runs out at once.
  void TearDown() override { skipped = 1'000'000; }

  // Starts a wait on a thread of its own, with the clock moved on by `skipped` seconds.
  void start(std::string token, std::string state) {
    auto listener = api::HandBackListener::open();
    ASSERT_TRUE(listener.has_value());
    // The port must be read before the listener is moved into the lambda below.
    port = (*listener)->port();
    // The base is read once, so the wait sees time move only when skipped changes and a slow run
    // cannot reach the deadline.
    const auto base = std::chrono::steady_clock::now();
    outcome = std::async(std::launch::async, [this, base, l = std::move(*listener), token, state]() mutable {
      return wait_for_bank_link(std::move(l), token, state,
                                [this, base] { return base + std::chrono::seconds(skipped.load()); });
    });
  }

  httplib::Result get(const std::string& target, std::string host = "") {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    // The targets are sent as written, escapes and "+" included, the way a browser's address is.
    client.set_url_encode(false);
    httplib::Headers headers;
    if (!host.empty()) headers.emplace("Host", host);
    return client.Get(target, headers);
  }

  bool still_waiting() { return outcome.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout; }

  std::uint16_t port = 0;
  std::atomic<int64_t> skipped{0};
  // Declared last, so it is destroyed first: a future from std::async blocks until its thread
  // ends, and that thread still reads skipped.
  std::future<BankLinkOutcome> outcome;
};

TEST_F(BankLink, ServesThePageAndTakesTheHandBack) {
  start("tok\"<\nen", "S");
  // A request naming a foreign Host gets 403 and none of the page, even though it reached the
  // right port.
  auto evil = get("/", "evil.example:" + std::to_string(port));
  ASSERT_TRUE(evil);
  EXPECT_EQ(evil->status, 403);
  EXPECT_EQ(evil->body.find("Plaid"), std::string::npos);

  auto page = get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The quote, angle bracket and newline are escaped, so the token cannot end the string or the
  // script element around it.
  EXPECT_NE(page->body.find(R"(var token = "tok\"\u003C\u000Aen";)"), std::string::npos);
  EXPECT_NE(page->body.find("https://cdn.plaid.com/link/v2/stable/link-initialize.js"), std::string::npos);
  EXPECT_EQ(get("//", "localhost:" + std::to_string(port))->status, 200);

  auto icon = get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  EXPECT_EQ(icon->body, "not found");

  // State is compared exactly: a lowercase s does not match S. A wrong or missing state is turned
  // away and the wait goes on.
  EXPECT_EQ(get("/plaid-done?state=s&completed=true")->status, 403);
  EXPECT_EQ(get("/plaid-done?completed=true")->status, 403);
  EXPECT_TRUE(still_waiting());

  auto done = get("/plaid-done/?state=S&completed=true&institution_name=First+Bank%20%26+Co");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  const BankLinkOutcome result = outcome.get();
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.institution_name, "First Bank & Co");
  EXPECT_EQ(result.public_token, "");
  EXPECT_EQ(result.error, "");
}

TEST_F(BankLink, AnExitEndsTheWaitWithItsReason) {
  start("t", "S");
  EXPECT_EQ(get("/plaid-done?state=S&error=Bank+is+down")->status, 200);
  const BankLinkOutcome result = outcome.get();
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.error, "Bank is down");
}

TEST_F(BankLink, APublicTokenCompletesWithTheChosenAccount) {
  start("t", "S");
  // %FF is not valid UTF-8, so the first state is passed over for the second. A public token
  // counts as completion without completed=true.
  EXPECT_EQ(get("/plaid-done?state=%FF&state=S&public_token=p&account_id=a")->status, 200);
  const BankLinkOutcome result = outcome.get();
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.public_token, "p");
  EXPECT_EQ(result.account_id, "a");
}

TEST_F(BankLink, ABareExitUsesTheClosedSentence) {
  start("t", "S");
  EXPECT_EQ(get("/plaid-done?state=S")->status, 200);
  EXPECT_EQ(outcome.get().error, "The bank login was closed before a connection was made.");
}

TEST_F(BankLink, TheDeadlineEndsTheWait) {
  start("t", "S");
  EXPECT_EQ(get("/")->status, 200);
  skipped = 599;
  // Gives the waiting thread time to read the moved clock; at 599 seconds it must still wait, and
  // at 600 it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(still_waiting());
  skipped = 600;
  const BankLinkOutcome result = outcome.get();
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.error, "The bank login tab never came back — link again when ready.");
}

TEST(QueryParam, ReadsTheFirstValueThatDecodes) {
  EXPECT_EQ(query_param("a=1&b=2&a=3", "a"), "1");
  EXPECT_EQ(query_param("state=%FF&state=ok", "state"), "ok");
  EXPECT_EQ(query_param("x=First+Bank%20%26+Co", "x"), "First Bank & Co");
  EXPECT_EQ(query_param("a&a=", "a"), "");
  // Names are compared as written, so a%62 is not taken for ab.
  EXPECT_EQ(query_param("a%62=1&ab=2", "ab"), "2");
  EXPECT_EQ(query_param("", "a"), "");
  // An escape cut short is kept as text.
  EXPECT_EQ(query_param("a=%4", "a"), "%4");
}

TEST(BankLinkState, IsThirtyTwoLowerHexDigits) {
  const std::string state = bank_link_state();
  ASSERT_EQ(state.size(), 32u);
  for (char c : state) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << state;
  EXPECT_NE(state, bank_link_state());
}

}  // namespace
}  // namespace vantrel::features::servicing
