/*
 * Feeds canned platform answers to the campaign commands and compares the JSON they hand back,
 * with one plain test of the preview text on its own. Each fixture test registers a reply on
 * `fake` for a method and path, runs the command through `call`, then looks at the answer and, in
 * places, at the one request that was recorded. Most answers are compared as parsed values; where
 * the order of keys matters, the raw text is checked too.
 */
#include "features/blasts/campaigns.hpp"

#include <string>

#include "blasts_fixture.hpp"

namespace vantrel::features::blasts::testing {
namespace {

// The first two rows share the id 7 and differ in the case of `kind`. Both stay in the list,
// because the answer's id is the kind as sent plus the number: `sms-7` and `SMS-7`.
TEST_F(BlastsTest, TheCampaignListShapesEachBlastOnItsOwn) {
  fake.on("GET", "/v1/blasts")
      .reply(
          200,
          R"({"data":[{"id":7,"kind":"sms","name":"A","status":"sent","subject":"never","body":"\n\n  two words  \nmore",)"
          R"("counts":{"audience":-3,"outcomes":{"failed":-1}},"from":"   ","sendFrom":"Acme","extra":[1]},)"
          R"({"id":7,"kind":"SMS","name":"B","status":"draft","subject":"  ","body":"b","sentAt":" ","scheduledAt":"s",)"
          R"("createdAt":"c","retargetOfBlastId":3,"counts":{"audience":4,"outcomes":{"failed":2,"sent":9}},"from":" f "},)"
          R"({"id":8,"kind":"email","subject":" Hello ","body":"b"},)"
          R"({"id":9,"kind":"email"}]})");
  // `when` skips blank times and never falls back to the creation time: the second row has a blank
  // `sentAt`, so it shows `scheduledAt` "s", while the first has neither and shows "".
  const Answer answer = call("list_campaigns");
  // Only the exact kind "sms" fills the sms fields; "SMS" is handled like an email and puts its 7
  // in `emailId`. An sms preview ignores the subject "never" and takes the body's first line with
  // text. Otherwise the trimmed subject is used, then the body when the subject is blank, and null
  // when there is neither. A blank `from` gives way to `sendFrom`, but " f " keeps its spaces.
  // Negative counts become 0.
  EXPECT_EQ(parsed(answer.json), parsed(R"([
    {"id":"sms-7","name":"A","channel":"sms","when":"","smsId":7,"emailId":null,"smsStatus":"sent","emailStatus":null,
     "recipients":0,"responded":0,"optedOut":0,"failed":0,"preview":"two words","source":null,"from":"Acme"},
    {"id":"SMS-7","name":"B","channel":"SMS","when":"s","smsId":null,"emailId":7,"smsStatus":null,"emailStatus":"draft",
     "recipients":4,"responded":0,"optedOut":0,"failed":2,"preview":"b","source":"retarget","from":" f "},
    {"id":"email-8","name":"","channel":"email","when":"","smsId":null,"emailId":8,"smsStatus":null,"emailStatus":"",
     "recipients":0,"responded":0,"optedOut":0,"failed":0,"preview":"Hello","source":null,"from":null},
    {"id":"email-9","name":"","channel":"email","when":"","smsId":null,"emailId":9,"smsStatus":null,"emailStatus":"",
     "recipients":0,"responded":0,"optedOut":0,"failed":0,"preview":null,"source":null,"from":null}])"))
      << answer.json;
  // The keys reach the interface in the record's order.
  EXPECT_TRUE(answer.json.starts_with(R"([{"id":"sms-7","name":"A","channel":"sms","when":"","smsId":7,)"))
      << answer.json;
  // The call passes no arguments, so the limit of 100 comes from the command itself.
  EXPECT_EQ(only_request().query, "limit=100");
}

TEST(CampaignPreview, IsTheFirstLineWithTextCutAt140Characters) {
  struct Case {
    std::string text;
    std::optional<std::string> preview;
  };
  // Exactly 140 characters is the longest text that is kept whole, with no ellipsis added.
  const std::string line140(140, 'x');
  std::string accented;
  // Each of these letters takes two bytes in UTF-8, so 141 of them are 282 bytes. The expected cut
  // keeps 280 bytes, which is 140 characters; a limit counted in bytes would stop after 70
  // letters.
  for (int i = 0; i < 141; ++i) accented += "\u00e9";
  // Blank lines are skipped before the first line is chosen, and the wide space U+3000 counts as
  // blank, so a text made of such lines has no preview at all.
  const Case cases[] = {
      {"\n\n  two words  \nmore", "two words"},
      {" \r\n\tfirst\r\nsecond", "first"},
      {"", std::nullopt},
      {" \n \u3000\n", std::nullopt},
      {line140, line140},
      {std::string(200, 'y'), std::string(140, 'y') + "\u2026"},
      {accented, accented.substr(0, 280) + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_line(c.text), c.preview) << c.text;
}

TEST_F(BlastsTest, CountsAreClampedAtZeroAndKeptInKeyOrder) {
  fake.on("GET", "/v1/blasts/stats").reply(200, R"({"data":{"total":-1,"statuses":{"sent":5,"failed":-2}}})");
  // This compares raw text, so it also pins the order: `failed` comes first although the platform
  // sent `sent` first.
  EXPECT_EQ(call("campaign_counts").json, R"({"total":0,"statuses":{"failed":0,"sent":5}})");
}

TEST_F(BlastsTest, OneBadCampaignFailsTheWholeAnswer) {
  struct Case {
    const char* command;
    const char* path;
    const char* answer;
  };
  // The string id "12" in a second row and a repeated `id` key within one row each fail the whole
  // list. The type of `from` depends on the command: the list refuses an array there, while the
  // report refuses a plain string. A count of 1.5 and a numeric `sourceRowId` are refused as well.
  const Case cases[] = {
      {"list_campaigns", "/v1/blasts", R"({"data":[{"id":1},{"id":"12"}]})"},
      {"list_campaigns", "/v1/blasts", R"({"data":[{"id":1,"id":2}]})"},
      {"list_campaigns", "/v1/blasts", R"({"data":[{"from":["a"]}]})"},
      {"campaign_counts", "/v1/blasts/stats", R"({"data":{"statuses":{"sent":1.5}}})"},
      {"campaign_report", "/v1/blasts/1/report", R"({"data":{"from":"a"}})"},
      {"campaign_report", "/v1/blasts/1/report", R"({"data":{"recipients":[{"sourceRowId":4}]}})"},
      {"campaign_report", "/v1/blasts/1/report", ""},
  };
  for (const auto& c : cases) {
    fake.on("GET", c.path).reply(200, c.answer);
    // One payload serves all three commands; its id matches the 1 in the report path.
    const Answer answer = call(c.command, R"({"channel":"sms","id":1})");
    EXPECT_FALSE(answer.ok) << c.answer;
    // An empty body must fail too, but its wording is left open, so only the other cases check the
    // message.
    if (*c.answer != '\0') {
      EXPECT_TRUE(answer.json.starts_with("\"unexpected response shape: ")) << answer.json;
    }
  }
}

TEST_F(BlastsTest, AReportShowsTheBlastByItsOwnKind) {
  fake.on("GET", "/v1/blasts/5/report")
      .reply(
          200,
          R"({"data":{"id":5,"kind":"sms","name":"R","status":"sent","subject":"S","body":" hi ","bodyFormat":"text",)"
          R"("goal":"  ","sendFrom":"Acme","from":[],"createdAt":"c","retargetOfBlastId":null,)"
          R"("stats":{"audience":3,"sent":-1},"recipients":[)"
          R"({"address":"+1","lastOutcome":"failed","settledAt":"t","sourceDefinitionKey":"leads"},)"
          R"({"address":"+2","sourceRowId":"","state":"failed","settledAt":"t","conversationId":123,)"
          R"("sourceDefinitionKey":"leads","displayName":" ","reason":"r"},)"
          R"({"address":"+3","sourceRowId":"r3","state":" failed","lastOutcome":"x","settledAt":"t","conversationId":-4}]}})");
  fake.on("GET", "/v1/blasts/6/report")
      .reply(200, R"({"data":{"id":6,"kind":"email","subject":" S ","from":[" "],"sendFrom":"x",)"
                  R"("recipients":[{"address":"a@b"}]}})");
  // The call asks for the email channel, yet the platform's record says sms. The record wins: the
  // answer is `sms-5`, and the subject is null.
  Answer answer = call("campaign_report", R"({"channel":"email","id":5})");
  // The status is `state`, then `lastOutcome`. The failure time is set only when `state` itself is
  // exactly "failed", so "+1", failed by its last outcome, has none, and neither has " failed". An
  // empty `sourceRowId` still counts as given: "+2" gets the id "" and keeps its record key, while
  // "+1", with no row id, falls back to its address and loses the key. An empty `from` list falls
  // back to `sendFrom`.
  EXPECT_EQ(parsed(answer.json),
            parsed(R"({"campaignId":"sms-5","blastId":5,"channel":"sms","name":"R","status":"sent",
    "subject":null,"message":" hi ","bodyFormat":"text","goal":null,"source":null,"provider":null,"from":["Acme"],
    "createdAt":"c","scheduledAt":null,"sentAt":null,"completedAt":null,
    "stats":{"audience":3,"sent":0,"queued":0,"failed":0,"skipped":0,"replied":0,"optedOut":0},
    "recipients":[
      {"id":"+1","name":null,"address":"+1","status":"failed","sentAt":null,"deliveredAt":null,"openedAt":null,
       "respondedAt":null,"optedOutAt":null,"failedAt":null,"failureReason":null,"conversationId":null,
       "recordId":null,"recordKey":null},
      {"id":"","name":null,"address":"+2","status":"failed","sentAt":null,"deliveredAt":null,"openedAt":null,
       "respondedAt":null,"optedOutAt":null,"failedAt":"t","failureReason":"r","conversationId":"123",
       "recordId":"","recordKey":"leads"},
      {"id":"r3","name":null,"address":"+3","status":" failed","sentAt":null,"deliveredAt":null,"openedAt":null,
       "respondedAt":null,"optedOutAt":null,"failedAt":null,"failureReason":null,"conversationId":"-4",
       "recordId":"r3","recordKey":null}]})"))
      << answer.json;
  EXPECT_TRUE(answer.json.starts_with(R"({"campaignId":"sms-5","blastId":5,"channel":"sms",)"))
      << answer.json;
  EXPECT_EQ(only_request().query, "limit=500");

  fake.clear_requests();
  // Here the mismatch runs the other way: an sms call gets an email record, so the subject is
  // kept, spaces included. A limit of 0 is sent as 0 and is not replaced by the default of 500.
  answer = call("campaign_report", R"({"channel":"sms","id":6,"limit":0})");
  const Json report = parsed(answer.json);
  EXPECT_EQ(report["subject"], " S ");
  // The list holds one blank entry, so it is not empty and `sendFrom` is not used.
  EXPECT_EQ(report["from"], parsed(R"([" "])"));
  EXPECT_EQ(report["recipients"][0]["status"], "pending");
  EXPECT_EQ(report["recipients"][0]["id"], "a@b");
  EXPECT_EQ(only_request().target, "/v1/blasts/6/report?limit=0");
}

TEST_F(BlastsTest, AReportOfAnUnknownChannelIsRefused) {
  // The channel is matched exactly, with no trimming or change of case. A limit of -1 is refused,
  // although 0 is accepted above.
  const Refusal cases[] = {
      {"campaign_report", R"({"channel":"Email","id":5})", R"(Unknown campaign channel \"Email\".)"},
      {"campaign_report", R"({"channel":" sms","id":5})", R"(Unknown campaign channel \" sms\".)"},
      {"campaign_report", R"({"channel":"sms","id":"5"})",
       "invalid args `id` for command `campaign_report`: ..."},
      {"campaign_report", R"({"channel":"sms","id":5,"limit":-1})", "invalid args `limit`..."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

}  // namespace
}  // namespace vantrel::features::blasts::testing
