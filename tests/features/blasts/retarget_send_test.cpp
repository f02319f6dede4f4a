/*
 * Checks the retarget send of a text blast in three parts: refused targets, the request and answer
 * of an accepted one, and options that give no pacing. Each accepted call reaches the fake
 * platform, which keeps the requests so that the last body can be compared as text. An empty reply
 * ends the test as a failure.
 */
#include <string>

#include "blasts_fixture.hpp"
#include "core/json/write.hpp"

namespace vantrel::features::blasts::testing {
namespace {

using vantrel::testing::sentence;

TEST_F(BlastsTest, BlastRetargetSend) {
  fake.clear_requests();
  // Targets must match exactly: `Failed` and ` failed` are refused, though `failed` is accepted
  // below.
  for (const char* refused : {"Failed", " failed", "all"}) {
    Json payload = {{"id", 5}, {"target", refused}};
    EXPECT_EQ(call("send_blast_retarget", json::write(payload)).json,
              sentence(std::string("Unknown retarget audience \\\"") + refused + "\\\"."));
  }
  EXPECT_TRUE(fake.requests().empty());

  fake.on("POST", "/v1/sms-blasts/5/retarget-send")
      .reply(200, R"({"data":{"blast":{"id":9,"kind":"sms","name":"Again"},"sourceBlastId":5,)"
                  R"("dispatch":{"blastId":9,"status":"queued","medium":"sms","audience":-1,"created":3,)"
                  R"("states":{"sent":2,"queued":-4,"other":8}},"pacingApplied":true}})");
  // Negative counts become 0 (`queued` -4, `audience` -1) and `other` is dropped. In the request,
  // `hi` and `09:00` are trimmed and the blank time zone is left out.
  const Answer answer = call("send_blast_retarget",
                             R"({"id":5,"target":"non_responders","messageBody":"  hi  ",)"
                             R"("options":{"pacing":{"spread_minutes":30,"active_hours_enabled":true,)"
                             R"("active_hours_start":" 09:00 ","active_hours_end":"17:00","active_hours_timezone":" "}}})");
  EXPECT_EQ(answer.json,
            R"({"campaignId":"sms-9","blastId":9,"name":"Again","send":{"blastId":9,"status":"queued","medium":"sms",)"
            R"("audience":0,"created":3,"queued":0,"sent":2,"failed":0,"skipped":0},"pacingApplied":true})");
  EXPECT_EQ(fake.requests().back().body,
            R"({"body":"hi","limit":0,"medium":"sms","pacing":{"activeHoursEnd":"17:00","activeHoursStart":"09:00",)"
            R"("spreadMinutes":30},"target":"non_responders"})");

  // A spread of 30.0 or 0, or a pacing that is no object, is dropped without an error, and so is
  // the blank message.
  for (const char* options : {"null", R"({"pacing":{"spread_minutes":30.0,"active_hours_enabled":"true"}})",
                              R"({"pacing":{"spread_minutes":0}})", R"({"pacing":7})"}) {
    call("send_blast_retarget", std::string(R"({"id":5,"target":"failed","messageBody":"  ","options":)") + options + "}");
    EXPECT_EQ(fake.requests().back().body, R"({"limit":0,"medium":"sms","target":"failed"})") << options;
  }
  fake.on("POST", "/v1/sms-blasts/5/retarget-send").reply(200, "");
  EXPECT_TRUE(call("send_blast_retarget", R"({"id":5,"target":"limited"})").json.starts_with(
      R"("unexpected response shape: )"));
}

}  // namespace
}  // namespace vantrel::features::blasts::testing
