/*
 * Drives the commands that dispatch or cancel a blast, preview a retarget and pass definition
 * requests through, checking the exact body each one sends and the answer it makes of the reply.
 * The table loops clear the recorded requests at the start of every pass, since `only_request` is
 * meant to see the request of that pass alone. Refusals come last in their tests, after another
 * clear, because they expect that nothing is sent.
 */
#include <string>

#include "blasts_fixture.hpp"

namespace vantrel::features::blasts::testing {
namespace {

TEST_F(BlastsTest, ADispatchSendsItsOptionsAndItsPacing) {
  struct Case {
    const char* payload;
    const char* path;
    const char* body;
  };
  // Missing and null options mean the same: limit 0 and medium "sms". Given text goes out
  // untouched, so " email" keeps its space and an empty `scheduleAt` is still sent. Pacing is read
  // leniently and dropped when nothing usable remains: a spread of 30 is sent, but 0 and 30.0 are
  // not, and neither is a list. Active hours go out trimmed, and a blank start drops the end and
  // the timezone with it.
  const Case cases[] = {
      {R"({"id":9})", "/v1/blasts/9/dispatch", R"({"limit":0,"medium":"sms"})"},
      {R"({"id":9,"medium":null,"limit":null,"scheduleAt":null,"pacing":null})", "/v1/blasts/9/dispatch",
       R"({"limit":0,"medium":"sms"})"},
      {R"({"id":-2,"medium":" email","limit":250,"scheduleAt":"","pacing":{"spread_minutes":30}})",
       "/v1/blasts/-2/dispatch",
       R"({"limit":250,"medium":" email","pacing":{"spreadMinutes":30},"scheduleAt":""})"},
      {R"({"id":9,"pacing":{"spread_minutes":0,"active_hours_enabled":false}})", "/v1/blasts/9/dispatch",
       R"({"limit":0,"medium":"sms"})"},
      {R"({"id":9,"pacing":{"spread_minutes":30.0}})", "/v1/blasts/9/dispatch",
       R"({"limit":0,"medium":"sms"})"},
      {R"({"id":9,"pacing":{"active_hours_enabled":true,"active_hours_start":" 9:00 ","active_hours_end":" 17:00 ",)"
       R"("active_hours_timezone":" UTC "}})",
       "/v1/blasts/9/dispatch",
       R"({"limit":0,"medium":"sms","pacing":{"activeHoursEnd":"17:00","activeHoursStart":"9:00","activeHoursTimezone":"UTC"}})"},
      {R"({"id":9,"pacing":{"active_hours_enabled":true,"active_hours_start":" ","active_hours_end":"17:00",)"
       R"("active_hours_timezone":"UTC"}})",
       "/v1/blasts/9/dispatch", R"({"limit":0,"medium":"sms"})"},
      {R"({"id":9,"pacing":{"active_hours_enabled":"true","active_hours_start":"9","active_hours_end":"17"}})",
       "/v1/blasts/9/dispatch", R"({"limit":0,"medium":"sms"})"},
      {R"({"id":9,"pacing":[{"spread_minutes":30}]})", "/v1/blasts/9/dispatch",
       R"({"limit":0,"medium":"sms"})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    // The same reply serves every case. It has a negative audience, lacks some of the states and
    // adds an unknown one, `other`.
    fake.on("POST", c.path)
        .reply(200, R"({"data":{"blastId":9,"status":"sending","medium":"sms","audience":-1,"created":3,)"
                    R"("states":{"sent":2,"other":2}}})");
    const Answer answer = call("dispatch_blast", c.payload);
    // The negative audience becomes 0, missing states count as 0, and `other` is left out. The
    // `blastId` is the reply's own: it is 9 even for the case that dispatched -2.
    EXPECT_EQ(answer.json,
              R"({"blastId":9,"status":"sending","medium":"sms","audience":0,"created":3,"queued":0,)"
              R"("sent":2,"failed":0,"skipped":0})")
        << c.payload;
    const RecordedRequest sent = only_request();
    EXPECT_EQ(sent.path, c.path) << c.payload;
    EXPECT_EQ(sent.body, c.body) << c.payload;
  }
}

TEST_F(BlastsTest, ACancelAlwaysGivesAReason) {
  struct Case {
    const char* payload;
    const char* answer;
    const char* body;
    const char* reply;
  };
  // Without a reason the body still carries the field, as an empty string, and a blank reason is
  // sent with its spaces. In the answer a blank `cancelledAt` turns into null while " t " stays as
  // it is, and a missing status becomes "".
  const Case cases[] = {
      {R"({"id":9})", R"({"data":{"id":9,"status":"cancelled","cancelledAt":"  "}})", R"({"reason":""})",
       R"({"blastId":9,"status":"cancelled","cancelledAt":null})"},
      {R"({"id":9,"reason":"  "})", R"({"data":{"id":9,"cancelledAt":" t "}})", R"({"reason":"  "})",
       R"({"blastId":9,"status":"","cancelledAt":" t "})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("POST", "/v1/blasts/9/cancel").reply(200, c.answer);
    EXPECT_EQ(call("cancel_blast", c.payload).json, c.reply) << c.payload;
    EXPECT_EQ(only_request().body, c.body) << c.payload;
  }
}

TEST_F(BlastsTest, ARetargetPreviewCountsWhomTheWordReaches) {
  // The first reply is used once; the next call gets the second one, whose sample holds a null
  // address.
  fake.on("POST", "/v1/sms-blasts/4/retarget-preview")
      .reply(
          200,
          R"({"data":{"blastId":4,"audience":120,"matched":-2,"sample":[{"address":"+1"}],"sampleTruncated":true}})")
      .times(1)
      .reply(200, R"({"data":{"matched":3,"sample":[{"address":null}]}})");
  Answer answer = call("preview_blast_retarget", R"({"id":4,"target":"limited","messageBody":"hi"})");
  // `eligibleCount` is the reply's `matched`, and unlike the dispatch counts it is not raised to
  // zero, so -2 comes through. The audience of 120 and the sample do not appear in the answer.
  EXPECT_EQ(answer.json, R"({"target":"limited","eligibleCount":-2,"respondedCount":0,"optedOutCount":0,)"
                         R"("alreadyRetargetedCount":0,"failedCount":0,"skippedCount":0,"limitedCount":0,)"
                         R"("pendingPacedSendCount":0,"messagePreviews":[]})");
  // The `messageBody` given in the call is not passed on; the request holds only the target and a
  // fixed sample size of 5.
  EXPECT_EQ(only_request().body, R"({"sampleLimit":5,"target":"limited"})");

  answer = call("preview_blast_retarget", R"({"id":4,"target":"failed"})");
  // The sample is checked even though it is never shown, so its null address fails the whole
  // preview.
  EXPECT_TRUE(answer.json.starts_with(R"("unexpected response shape: )")) << answer.json;

  // The target must match exactly, without trimming. `messageBody` must still be text when given,
  // although it is not sent.
  const Refusal cases[] = {
      {"preview_blast_retarget", R"({"id":4,"target":"non-responders"})",
       R"(Unknown retarget audience \"non-responders\".)"},
      {"preview_blast_retarget", R"({"id":4,"target":" failed"})",
       R"(Unknown retarget audience \" failed\".)"},
      {"preview_blast_retarget", R"({"id":4,"target":""})", R"(Unknown retarget audience \"\".)"},
      {"preview_blast_retarget", R"({"id":4,"target":"failed","messageBody":3})",
       "invalid args `messageBody`..."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

TEST_F(BlastsTest, DefinitionPassThroughsSendTheirValueAndReturnTheAnswerWhole) {
  struct Case {
    const char* command;
    const char* payload;
    const char* path;
    const char* body;
  };
  // Key and mode each become one escaped path segment: the slash in "a/b" leaves as `%2F` and ".."
  // as `%2E%2E`, while a colon stays. Spaces around a key are escaped, not trimmed. The body is
  // the bare value, even null, with its object keys in order.
  const Case cases[] = {
      {"app_definition_audience", R"({"key":"leads","mode":"preview","query":null})",
       "/v1/definitions/leads/audience/preview", "null"},
      {"app_definition_audience", R"({"key":"a/b","mode":"..","query":[2,{"b":1,"a":0}]})",
       "/v1/definitions/a%2Fb/audience/%2E%2E", R"([2,{"a":0,"b":1}])"},
      {"app_definition_audience", R"({"key":"table:deal","mode":"re solve?","query":"q"})",
       "/v1/definitions/table:deal/audience/re%20solve%3F", R"("q")"},
      {"app_bulk_definition_rows", R"({"key":"deals","body":{"rows":[1]}})",
       "/v1/definitions/deals/rows/bulk", R"({"rows":[1]})"},
      {"app_bulk_definition_rows", R"({"key":" deals ","body":null})",
       "/v1/definitions/%20deals%20/rows/bulk", "null"},
  };
  // The extra `meta` shows that the answer is not unwrapped to its `data`.
  const std::string whole = R"({"data":{"rows":[]},"meta":1})";
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("POST", c.path).reply(200, whole);
    EXPECT_EQ(call(c.command, c.payload).json, whole) << c.payload;
    const RecordedRequest sent = only_request();
    EXPECT_EQ(sent.path, c.path) << c.payload;
    EXPECT_EQ(sent.body, c.body) << c.payload;
    EXPECT_FALSE(sent.headers.contains("X-Undo-Group")) << c.payload;
    // An empty reply is answered as null. This second call has to follow `only_request`, since it
    // records another request on the same path; the next pass clears both.
    fake.on("POST", c.path).reply(200, "");
    EXPECT_EQ(call(c.command, c.payload).json, "null") << c.payload;
  }

  // A key or mode made only of white space counts as empty. A null `query` is accepted above, but
  // leaving it out is refused.
  const Refusal refusals[] = {
      {"app_definition_audience", R"({"key":"","mode":"preview","query":{}})",
       "That definition key is empty."},
      {"app_definition_audience", R"({"key":"leads","mode":" ","query":{}})", "That audience mode is empty."},
      {"app_definition_audience", R"({"key":"leads","mode":"preview"})", "invalid args `query`..."},
      {"app_bulk_definition_rows", R"({"key":"\t","body":{}})", "That definition key is empty."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refusals);
}

}  // namespace
}  // namespace vantrel::features::blasts::testing
