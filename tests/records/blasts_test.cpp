/*
 * Checks the reading and writing of blast records: the blasts, their summaries, reports and
 * counts, and the audience and retarget records around them. Tables pair a JSON text with a reader
 * and the outcome, "ok" or the exact error. Readers that work on the text add a line and column to
 * the message, while those that work on a parsed value cannot. The remaining tests look at the
 * fields that were read, their defaults, and the text written back.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/blasts/audience.hpp"
#include "features/blasts/records.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::text_outcome;
using testing::value_outcome;

TEST(BlastRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // The column is where reading stopped: the last character of a wrong number, string or null, but
  // the opening bracket of a wrong sequence. A summary refuses a second "counts" at once, at
  // column 22, while a second "name" belongs to the blast inside it and is found when the object
  // closes, at column 30.
  const Case cases[] = {
      {R"({})", text_outcome<AppBlast>, "ok"},
      {R"([])", text_outcome<AppBlast>, "ok"},
      {R"({"retargetOfBlastId":null})", text_outcome<AppBlast>, "ok"},
      {R"({"retargetOfBlastId":12.5})", text_outcome<AppBlast>,
       "invalid type: floating point `12.5`, expected i64 at line 1 column 25"},
      {R"({"retargetOfBlastId":"12"})", text_outcome<AppBlast>,
       "invalid type: string \"12\", expected i64 at line 1 column 25"},
      {R"({"name":null})", text_outcome<AppBlast>,
       "invalid type: null, expected a string at line 1 column 12"},
      {R"([1,"sms","n","s","","","","","",null,null,null,null,null,null])", value_outcome<AppBlast>,
       "invalid length 15, expected fewer elements in array"},
      {R"({"id":7,"name":"n","name":"m"})", text_outcome<AppBlastSummary>,
       "duplicate field `name` at line 1 column 30"},
      {R"({"counts":{},"counts":{}})", text_outcome<AppBlastSummary>,
       "duplicate field `counts` at line 1 column 22"},
      {R"([])", text_outcome<AppBlastSummary>,
       "invalid type: sequence, expected struct AppBlastSummary at line 1 column 1"},
      {R"([null])", text_outcome<std::vector<AppBlastSummary>>,
       "invalid type: null, expected struct AppBlastSummary at line 1 column 5"},
      {R"({"from":["a"]})", text_outcome<AppBlastSummary>,
       "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"from":"a"})", text_outcome<AppBlastReport>,
       "invalid type: string \"a\", expected a sequence at line 1 column 11"},
      {R"({"id":"7"})", text_outcome<AppBlastReport>,
       "invalid type: string \"7\", expected i64 at line 1 column 10"},
      {R"({"counts":{"outcomes":{"sent":2.5}}})", text_outcome<AppBlastReport>,
       "invalid type: floating point `2.5`, expected i64 at line 1 column 33"},
      {R"({"recipients":[{"conversationId":"12"}]})", text_outcome<AppBlastReport>,
       "invalid type: string \"12\", expected i64 at line 1 column 37"},
      {R"({"recipients":[{"conversationId":null}]})", text_outcome<AppBlastReport>, "ok"},
      {R"([3,4,5])", text_outcome<AppBlastStats>, "ok"},
      {R"([1,2,3,4,5,6,7,8])", text_outcome<AppBlastStats>, "trailing characters at line 1 column 16"},
      {R"({"statuses":{"sent":1},"total":1})", text_outcome<AppBlastStatusCounts>, "ok"},
      {R"([1,{"a":1}])", text_outcome<AppBlastCounts>, "ok"},
      {R"({"address":"a","sourceRowId":null})", text_outcome<AppBlastReportRecipient>, "ok"},
  };
  // Surplus elements fail differently by route: a parsed array gives its whole length, as in
  // "invalid length 15", while the text reader stops at the first one too many. The eighth number
  // of an AppBlastStats array stands at column 16.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(BlastRecords, SummarySplitsItsOwnKeysFromTheBlasts) {
  // A repeated key inside outcomes is no error, because that is a map and the last value wins:
  // sent ends as 5. Repeated record fields are refused. The unknown key "other" is skipped.
  auto s = from_text<AppBlastSummary>(
      R"({"id":7,"counts":{"audience":3,"outcomes":{"sent":2,"sent":5}},"name":"Spring","from":"+1555","other":[1,{}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->blast.id, 7);
  EXPECT_EQ(s->blast.name, "Spring");
  EXPECT_EQ(s->counts.audience, 3);
  EXPECT_EQ(s->counts.outcomes, (CountMap{{"sent", 5}}));
  EXPECT_EQ(s->from, "+1555");

  auto bare = from_text<AppBlastSummary>("{}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->counts.audience, 0);
  EXPECT_TRUE(bare->counts.outcomes.empty());
  EXPECT_EQ(bare->from, "");

  auto empty = from_text<AppBlast>("{}");
  EXPECT_EQ(empty->id, 0);
  // Absent optional fields stay empty, so "not sent yet" cannot be mistaken for a time of zero.
  EXPECT_FALSE(empty->retargetOfBlastId || empty->scheduledAt || empty->sentAt || empty->cancelledAt ||
               empty->createdAt);

  // In a report "from" is a list, where a summary has a single string. The stats array is matched
  // by position: its second number is sent, and what is not given stays zero.
  auto report = from_text<AppBlastReport>(
      R"({"from":["a","b"],"stats":[1,2],"id":3,"recipients":[{"address":"x","conversationId":4}]})");
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->from, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(report->stats.sent, 2);
  EXPECT_EQ(report->stats.optedOut, 0);
  EXPECT_EQ(report->blast.id, 3);
  EXPECT_EQ(report->recipients.at(0).conversationId, 4);

  // The third place is queued; the four places after it fall back to zero.
  auto stats = from_text<AppBlastStats>("[3,4,5]");
  EXPECT_EQ(stats->queued, 5);
  EXPECT_EQ(stats->replied, 0);
}

TEST(BlastRecords, ListInsideTheAnswerEnvelope) {
  // Keys beside "data", such as "meta", are ignored.
  auto list = from_text<Data<std::vector<AppBlastSummary>>>(
      R"({"data":[{"id":1,"from":"a"},{"id":2,"counts":{"audience":4}}],"meta":{}})");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->data.size(), 2u);
  EXPECT_EQ(list->data[0].from, "a");
  EXPECT_EQ(list->data[1].blast.id, 2);
  EXPECT_EQ(list->data[1].counts.audience, 4);
  // The faulty element is the second one, whose bracket stands at column 19. One bad summary fails
  // the whole list; it is not skipped.
  EXPECT_EQ(text_outcome<Data<std::vector<AppBlastSummary>>>(R"({"data":[{"id":1},[]]})"),
            "invalid type: sequence, expected struct AppBlastSummary at line 1 column 19");
}

TEST(BlastAudienceRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // A missing error text is fine but null is not, since the field is a plain string.
  // NewBlastRecipient is read from a parsed value, so its messages carry no position. It has four
  // places, which is why a fifth element is refused.
  const Case cases[] = {
      {R"({})", text_outcome<AppBlastRetarget>, "ok"},
      {R"({"results":[{"address":"a"}]})", text_outcome<AppAudienceResult>, "ok"},
      {R"({"results":[{"address":"a","error":null}]})", text_outcome<AppAudienceResult>,
       "invalid type: null, expected a string at line 1 column 39"},
      {R"({"sample":["a"]})", text_outcome<AppRetargetPreview>,
       "invalid type: string \"a\", expected struct AppBlastRecipient at line 1 column 14"},
      {R"({"blast":{"id":"1"}})", text_outcome<AppBlastRetarget>,
       "invalid type: string \"1\", expected i64 at line 1 column 18"},
      {R"([])", text_outcome<AppBlastDispatch>, "ok"},
      {R"([1,"s","sms",2,3,{},4])", text_outcome<AppBlastDispatch>,
       "trailing characters at line 1 column 21"},
      {R"({"values":{"first":5}})", value_outcome<NewBlastRecipient>,
       "invalid type: integer `5`, expected a string"},
      {R"({"values":{"first":null}})", value_outcome<NewBlastRecipient>,
       "invalid type: null, expected a string"},
      {R"({"values":null})", value_outcome<NewBlastRecipient>, "invalid type: null, expected a map"},
      {R"("a")", value_outcome<NewBlastRecipient>,
       "invalid type: string \"a\", expected struct NewBlastRecipient"},
      {R"(["a","b",null,{},5])", value_outcome<NewBlastRecipient>,
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(BlastAudienceRecords, AnswersTakeTheirDefaults) {
  auto retarget = from_text<AppBlastRetarget>("{}");
  ASSERT_TRUE(retarget);
  // The nested blast and dispatch are filled with their own defaults, so callers can read them
  // without testing for presence.
  EXPECT_EQ(retarget->blast.id, 0);
  EXPECT_EQ(retarget->dispatch.status, "");
  EXPECT_TRUE(retarget->dispatch.states.empty());
  EXPECT_FALSE(retarget->pacingApplied);
  auto dispatch = from_text<AppBlastDispatch>(R"({"states":{"queued":1,"queued":3}})");
  EXPECT_EQ(dispatch->states, (CountMap{{"queued", 3}}));
  auto preview = from_text<AppRetargetPreview>(R"({"sample":[{"address":"a"}]})");
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->sample.at(0).sourceRowId);
}

TEST(NewBlastRecipient, ValuesAreLeftOutWhenEmpty) {
  struct Case {
    const char* argument;
    const char* written;
  };
  // "values" disappears when it is empty, whether it was missing or given as {}, yet sourceRowId
  // is written as null. The map's keys come out sorted: b and a go in, a and b come out.
  const Case cases[] = {
      {R"({"address":"+1555"})", R"({"address":"+1555","displayName":"","sourceRowId":null})"},
      {R"({"address":"+1555","values":{}})", R"({"address":"+1555","displayName":"","sourceRowId":null})"},
      {R"(["+1555","Ann"])", R"({"address":"+1555","displayName":"Ann","sourceRowId":null})"},
      {R"({"address":"a","sourceRowId":"r","values":{"b":"2","a":"1"}})",
       R"({"address":"a","displayName":"","sourceRowId":"r","values":{"a":"1","b":"2"}})"},
  };
  for (const auto& c : cases) {
    auto r = from_value<NewBlastRecipient>(*json::parse(c.argument));
    ASSERT_TRUE(r) << c.argument << " " << r.error().message;
    EXPECT_EQ(to_text(*r), c.written) << c.argument;
    // The expected text is parsed and written again so that both sides pass through the same
    // writer; the comparison is then about content, not the order in which keys were typed.
    EXPECT_EQ(json::write(to_value(*r)), json::write(*json::parse(c.written))) << c.argument;
  }
}

TEST(BlastReplies, EveryKeyWritten) {
  AppAudienceResult result;
  // "a" has its first flag set and is left out of the refused list. "b" and "c" do not, and both
  // are listed, whatever the second flag says.
  result.results = {{"a", true, false, ""}, {"b", false, false, "invalid number"}, {"c", false, true, ""}};
  AudienceHandOff handoff{5, "sms", "Spring", 3, 1, refused_recipients(result)};
  // A refusal is written as address, colon, space and reason. With no reason given the separator
  // stays, so "c" becomes "c: ".
  EXPECT_EQ(
      to_text(handoff),
      R"({"blastId":5,"kind":"sms","name":"Spring","requested":3,"added":1,"refused":["b: invalid number","c: "]})");
  EXPECT_EQ(to_text(AudienceHandOff{}),
            R"({"blastId":0,"kind":"","name":"","requested":0,"added":0,"refused":[]})");
  // Zeros, empty strings and empty lists are written out here, unlike a new recipient's empty
  // values, so the reader can count on finding each key.
  EXPECT_EQ(
      to_text(BlastRetargetPreview{}),
      R"({"target":"","eligibleCount":0,"respondedCount":0,"optedOutCount":0,"alreadyRetargetedCount":0,)"
      R"("failedCount":0,"skippedCount":0,"limitedCount":0,"pendingPacedSendCount":0,"messagePreviews":[]})");
  EXPECT_EQ(to_text(RetargetMessagePreview{"+1", "Ann", "Hi"}),
            R"({"toNumber":"+1","recipientName":"Ann","message":"Hi"})");
}

}  // namespace
}  // namespace vantrel::records
