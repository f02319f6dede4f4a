/*
 * Exercises the command that turns a resolved audience into an outreach draft. One request creates
 * the draft, the id in its reply forms the audience path, and the recipients then follow in
 * batches of at most 500, one request after another. The counts and refusals of the batches are
 * gathered into a single answer. A failure at either stage ends the run, so the tests count the
 * requests as well as reading the answer.
 */
#include <string>

#include "blasts_fixture.hpp"

namespace vantrel::features::blasts::testing {
namespace {

// The id 77 leads to the audience path used below. The name differs from the "N" in the payload,
// which shows that the answer takes its name from the reply.
constexpr const char* kDraftAnswer = R"({"data":{"id":77,"kind":"sms","name":"Nn"}})";

// A hand-over payload with `count` recipients a0, a1, ...; the first carries a row and its values.
std::string hand_over(int count, const std::string& extra = R"("subject":" S ","goal":"  ")") {
  std::string recipients;
  for (int i = 0; i < count; ++i) {
    if (i > 0) recipients += ',';
    recipients += i == 0 ? R"({"address":"a0","displayName":"N0","sourceRowId":"r","values":{"k":"v"}})"
                         : R"({"address":"a)" + std::to_string(i) + R"("})";
  }
  // `extra` must hold at least one member and no comma at its end, because a comma is put on both
  // sides of it; an empty string would make the payload invalid JSON.
  return R"({"kind":"sms","name":"N","body":"Hi",)" + extra + R"(,"recipients":[)" + recipients + "]}";
}

TEST_F(BlastsTest, TheHandOverCreatesTheDraftThenAttachesEachBatchInTurn) {
  fake.on("POST", "/v1/blasts").reply(200, kDraftAnswer);
  // The second reply has no `changed`, so that batch adds nothing to the total.
  fake.on("POST", "/v1/blasts/77/audience")
      .reply(
          200,
          R"({"data":{"changed":480,"results":[{"address":"a1","ok":false,"error":""},{"address":"a2","ok":true}]}})")
      .times(1)
      .reply(200, R"({"data":{"results":[{"address":"x","ok":false,"error":"bad"}]}})");
  // With 501 recipients there is one full batch of 500 and a second with a single recipient.
  const Answer answer = call("hand_audience_to_outreach", hand_over(501));
  // `requested` counts what was handed over and `added` sums `changed`: 480 + 0. Refusals from
  // both batches are listed in order as address and error, and an empty error still leaves "a1: ".
  // Results marked ok are not listed.
  EXPECT_EQ(
      answer.json,
      R"({"blastId":77,"kind":"sms","name":"Nn","requested":501,"added":480,"refused":["a1: ","x: bad"]})");

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/v1/blasts");
  // The subject is trimmed, and the blank goal is left out altogether.
  EXPECT_EQ(sent[0].body, R"({"body":"Hi","bodyFormat":"text","kind":"sms","name":"N","subject":"S"})");
  const Json first = parsed(sent[1].body);
  ASSERT_EQ(first["recipients"].size(), 500u);
  EXPECT_EQ(first["recipients"][0],
            parsed(R"({"address":"a0","displayName":"N0","sourceRowId":"r","values":{"k":"v"}})"));
  // The batch boundary falls here: a499 closes the first request and a500 travels alone in the
  // second. A recipient without a name or row is sent with "" and null, but without any `values`.
  EXPECT_EQ(first["recipients"][499], parsed(R"({"address":"a499","displayName":"","sourceRowId":null})"));
  EXPECT_EQ(sent[2].body, R"({"recipients":[{"address":"a500","displayName":"","sourceRowId":null}]})");
}

TEST_F(BlastsTest, TheDraftBodyTakesOnlyWhatIsGiven) {
  struct Case {
    const char* extra;
    const char* body;
  };
  // Goal, sender and subject are trimmed and left out when blank, with U+3000 counted as blank.
  // `bodyFormat` is different: only null becomes "text", while "" and " html " are sent as given.
  // The filter may be any JSON value, even the number 5, and only null drops it.
  const Case cases[] = {
      {R"("bodyFormat":null,"audienceFilter":null,"sendFrom":"\u3000")",
       R"({"body":"Hi","bodyFormat":"text","kind":"sms","name":"N"})"},
      {R"("bodyFormat":"","goal":" win ","sendFrom":" me ","subject":"","audienceFilter":{"b":[1],"a":false})",
       R"({"audienceFilter":{"a":false,"b":[1]},"body":"Hi","bodyFormat":"","goal":"win","kind":"sms","name":"N","sendFrom":"me"})"},
      {R"("bodyFormat":" html ","audienceFilter":5)",
       R"({"audienceFilter":5,"body":"Hi","bodyFormat":" html ","kind":"sms","name":"N"})"},
  };
  fake.on("POST", "/v1/blasts").reply(200, kDraftAnswer);
  fake.on("POST", "/v1/blasts/77/audience").reply(200, R"({"data":{"changed":1}})");
  for (const auto& c : cases) {
    // Clearing here makes request 0 the creation of this pass's draft, with its one batch after
    // it.
    fake.clear_requests();
    EXPECT_TRUE(call("hand_audience_to_outreach", hand_over(1, c.extra)).ok) << c.extra;
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[0].body, c.body) << c.extra;
  }
}

TEST_F(BlastsTest, AFailedBatchStopsTheHandOverAndNamesTheDraft) {
  fake.on("POST", "/v1/blasts").reply(200, kDraftAnswer);
  fake.on("POST", "/v1/blasts/77/audience")
      .reply(200, R"({"data":{"changed":500}})")
      .times(1)
      .reply(422, R"({"error":{"message":"Nope"}})");
  // The 1,200 recipients need three batches. The second is refused, so the third is never sent,
  // and the error names draft 77 because that draft already exists with its first 500 recipients.
  EXPECT_EQ(call("hand_audience_to_outreach", hand_over(1200)).json, R"("Draft #77 was created, but Nope")");
  EXPECT_EQ(fake.count("POST", "/v1/blasts/77/audience"), 2u);

  // A draft that was not created stops everything before the audience.
  fake.clear_requests();
  // An id sent as text is not accepted, so there is no draft to attach recipients to and only the
  // creation request goes out.
  fake.on("POST", "/v1/blasts").reply(200, R"({"data":{"id":"77"}})");
  const Answer answer = call("hand_audience_to_outreach", hand_over(3));
  EXPECT_TRUE(answer.json.starts_with(R"("unexpected response shape: )")) << answer.json;
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(BlastsTest, TheAddedCountStopsAtTheBounds) {
  fake.on("POST", "/v1/blasts").reply(200, kDraftAnswer);
  fake.on("POST", "/v1/blasts/77/audience")
      .reply(200, R"({"data":{"changed":9223372036854775807}})")
      .times(2)
      .reply(200, R"({"data":{"changed":-9223372036854775808}})");
  const Json answer = parsed(call("hand_audience_to_outreach", hand_over(1001)).json);
  // The 1,001 recipients make three batches. The largest 64-bit value plus itself stays at that
  // value, and adding the smallest one then gives -1. The total is held at the bounds after each
  // batch and is not raised to zero.
  EXPECT_EQ(answer["added"], -1);
  EXPECT_EQ(fake.count("POST", "/v1/blasts/77/audience"), 3u);

  fake.on("POST", "/v1/blasts/77/audience").reply(200, R"({"data":{"changed":9223372036854775807}})");
  // Three of the largest value in a row still give the largest value.
  EXPECT_EQ(parsed(call("hand_audience_to_outreach", hand_over(1001)).json)["added"], INT64_MAX);
}

TEST_F(BlastsTest, AHandOverWithoutAnAudienceIsRefused) {
  // An empty recipient list gets its own message. The values of a recipient must be text, so the
  // number 5 is refused, and one bad recipient refuses the whole payload before a draft is
  // created.
  const Refusal cases[] = {
      {"hand_audience_to_outreach", R"({"kind":"sms","name":"N","body":"Hi","recipients":[]})",
       "Resolve the audience first — there is nobody to hand over."},
      {"hand_audience_to_outreach",
       R"({"kind":"sms","name":"N","body":"Hi","recipients":[{"address":"a","values":{"k":5}}]})",
       "invalid args `recipients` for command `hand_audience_to_outreach`: ..."},
      {"hand_audience_to_outreach",
       R"({"kind":"sms","name":"N","body":"Hi","recipients":[{"sourceRowId":4}]})",
       "invalid args `recipients` for command `hand_audience_to_outreach`: ..."},
      {"hand_audience_to_outreach", R"({"kind":"sms","name":"N","recipients":[{"address":"a"}]})",
       "invalid args `body` for command `hand_audience_to_outreach`: ..."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

}  // namespace
}  // namespace vantrel::features::blasts::testing
