/*
 * Checks that saving the automated-email switches is a read, a change and a write of the whole
 * settings document. The command fetches the stored settings, sets `enabled` where a change names
 * an existing entry, sends everything back with PUT and builds its answer from the PUT reply.
 */
#include <gtest/gtest.h>

#include "conversations_fixture.hpp"

namespace vantrel::features::conversations::testing {
namespace {

TEST_F(ConversationsTest, SavingAutomatedEmailsFlipsOnlyTheSwitches) {
  fake.on("GET", "/v1/workspace/automated-emails")
      .reply(200, R"({"data":{"emails":{"welcome":{"enabled":false,"subject_prefix":"Hi"},"merchant_decline":{"enabled":true},)"
                  R"("odd":3},"sender":{"name":"S"},"extra":1}})");
  fake.on("PUT", "/v1/workspace/automated-emails")
      .reply(200, R"({"data":{"emails":{"welcome":{"enabled":true},"merchant_decline":{"enabled":false}},)"
                  R"("sender":{"name":"S","reply_to":"r@x.test"}}})");
  // `odd` holds the number 3 and has no switch to flip, and `none` is not stored at all; neither
  // change may alter the document.
  const Answer answer =
      call("save_automated_emails", R"({"changes":{"welcome":true,"merchant_decline":false,"odd":true,"none":true}})");
  // `subject_prefix` is empty here because the PUT reply lacks it, although the fetched settings
  // said `Hi`. `merchant_decline` leaves the list and becomes a flag of its own.
  EXPECT_EQ(answer.json,
            R"({"emails":{"welcome":{"enabled":true,"subject_prefix":"","introduction":""}},"merchant_decline_enabled":false})");
  EXPECT_EQ(fake.requests().back().body,
            R"({"emails":{"merchant_decline":{"enabled":false},"odd":3,"welcome":{"enabled":true,"subject_prefix":"Hi"}},)"
            R"("extra":1,"sender":{"name":"S"}})");

  fake.on("PUT", "/v1/workspace/automated-emails").reply(204, "");
  const Answer empty = call("save_automated_emails", R"({"changes":{}})");
  EXPECT_TRUE(empty.json.starts_with(R"("unexpected response shape: )")) << empty.json;

  fake.on("PUT", "/v1/workspace/automated-emails")
      .reply(200, R"({"data":{"emails":{},"sender":{"name":"","reply_to":""}}})");
  // When the reply has no `merchant_decline` entry, its flag reads as true.
  EXPECT_EQ(call("save_automated_emails", R"({"changes":{}})").json, R"({"emails":{},"merchant_decline_enabled":true})");
  // The stored settings must come back whole: a sender without its reply-to address is not them.
  fake.on("PUT", "/v1/workspace/automated-emails").reply(200, R"({"data":{"emails":{},"sender":{"name":"S"}}})");
  const Answer partial = call("save_automated_emails", R"({"changes":{}})");
  EXPECT_TRUE(partial.json.starts_with(R"("unexpected response shape: )")) << partial.json;

  fake.on("GET", "/v1/workspace/automated-emails").reply(200, R"({"data":{"emails":[]}})");
  fake.clear_requests();
  EXPECT_EQ(call("save_automated_emails", R"({"changes":{"a":true}})").json,
            R"("The automated-email settings did not come back in a shape this app can save.")");
  // With a list where the emails object belongs, the save stops before the PUT, so the stored
  // settings are not overwritten.
  EXPECT_EQ(fake.count("PUT", "/v1/workspace/automated-emails"), 0u);
  EXPECT_FALSE(call("save_automated_emails", R"({"changes":{"a":1}})").ok);
}

}  // namespace
}  // namespace vantrel::features::conversations::testing
