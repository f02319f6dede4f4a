/*
 * Covers reading conversations, messages and inboxes from their wire JSON, and turning a wire
 * inbox into the form that is written out. Reading is lenient about absent keys and about two
 * spellings of some names, but strict about types and array lengths. Trimming and filling in
 * defaults happen later, in app_inbox_from_wire, so a blank or padded text still reads without
 * error.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "features/conversations/wire_records.hpp"
#include "records/inboxes.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

// Two spellings of one field are different keys in the parsed object, so both reach the reader and
// count as a duplicate. The message uses one fixed spelling, whichever key came first in the
// input.
TEST(ConversationRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // AppConversation has 16 positions and only the last may be left out: 15 elements pass, 14 are
  // refused and 17 are too many. For ids and counts, -3 is fine, 12.0 and "12" are type errors,
  // and 9223372036854775808, one above the largest i64, is a value error. An error inside a nested
  // list, such as row_id 7, surfaces unchanged, with no path to the element.
  const Case cases[] = {
      {R"({})", value_outcome<AppConversation>, "ok"},
      {R"({})", value_outcome<AppConversationRecord>, "ok"},
      {R"({})", value_outcome<AppMessage>, "ok"},
      {R"({})", value_outcome<AppDelivery>, "ok"},
      {R"({})", value_outcome<AppTextDetail>, "ok"},
      {R"({"owner_account_id":"a","ownerAccountId":"b"})", value_outcome<AppConversation>,
       "duplicate field `owner_account_id`"},
      {R"({"id":"12"})", value_outcome<AppConversation>, "invalid type: string \"12\", expected i64"},
      {R"({"id":12.0})", value_outcome<AppMessage>, "invalid type: floating point `12.0`, expected i64"},
      {R"({"id":-3})", value_outcome<AppMessage>, "ok"},
      {R"({"unread_count":9223372036854775808})", value_outcome<AppConversation>,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"is_pinned":"true"})", value_outcome<AppConversation>,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"records":[{"row_id":7}]})", value_outcome<AppConversation>,
       "invalid type: integer `7`, expected a string"},
      {R"({"records":{}})", value_outcome<AppConversation>, "invalid type: map, expected a sequence"},
      {R"([1,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       value_outcome<AppConversation>, "ok"},
      {R"([1,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       value_outcome<AppConversation>, "invalid length 14, expected struct AppConversation with 16 elements"},
      {R"([1,null,null,null,null,null,null,null,null,null,null,null,null,null,null,[],null])",
       value_outcome<AppConversation>, "invalid length 17, expected fewer elements in array"},
      {R"("x")", value_outcome<AppConversation>,
       "invalid type: string \"x\", expected struct AppConversation"},
      {R"([3])", value_outcome<AppTextDetail>, "ok"},
      {R"([])", value_outcome<AppTextDetail>,
       "invalid length 0, expected struct AppTextDetail with 1 element"},
      {R"([null,null,null,null,null])", value_outcome<AppDelivery>,
       "invalid length 5, expected struct AppDelivery with 6 elements"},
      {R"({"delivery":7})", value_outcome<AppMessage>,
       "invalid type: integer `7`, expected struct AppDelivery"},
      {R"([null,null,null,null,null])", value_outcome<AppConversationRecord>,
       "invalid length 5, expected struct AppConversationRecord with 6 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null])", value_outcome<AppMessage>,
       "invalid length 11, expected struct AppMessage with 12 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(ConversationRecords, OwnerTakesEitherSpellingAndRecordsKeepNone) {
  for (const char* text : {R"({"owner_account_id":"acc"})", R"({"ownerAccountId":"acc"})"}) {
    auto r = from_value<AppConversation>(*json::parse(text));
    // ASSERT returns from the whole test, so a failure with the first spelling means the second is
    // not tried.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->owner_account_id, "acc");
    EXPECT_FALSE(r->records);
  }
  auto empty = from_value<AppConversation>(*json::parse(R"({"records":[],"is_pinned":null})"));
  ASSERT_TRUE(empty);
  // An empty list and no list are kept apart: [] gives a value that holds nothing, while a missing
  // key or null gives no value. The presence check must come first, because the next line
  // dereferences it.
  ASSERT_TRUE(empty->records);
  EXPECT_TRUE(empty->records->empty());
  EXPECT_FALSE(empty->is_pinned);
  EXPECT_FALSE(from_value<AppConversation>(*json::parse(R"({"records":null})"))->records);
}

TEST(ConversationRecords, MessageTextAndDelivery) {
  // The text object also carries segment_count and provider, which must not disturb reading
  // media_count.
  auto m = from_value<AppMessage>(*json::parse(
      R"({"id":5,"text":{"media_count":2,"segment_count":3,"provider":"p"},"delivery":{"attempts":2,"state":"queued"}})"));
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->text->media_count, 2);
  EXPECT_EQ(m->delivery->attempts, 2);
  EXPECT_EQ(m->delivery->state, "queued");
  // A delivery object may be partial: claimed_at and error were not sent and stay empty beside the
  // two fields that were.
  EXPECT_FALSE(m->delivery->claimed_at);
  EXPECT_FALSE(m->delivery->error);
  EXPECT_FALSE(from_value<AppMessage>(*json::parse(R"({"delivery":null})"))->delivery);
}

TEST(InboxRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // The last two positions of AppInbox may be left out, so ["sms","+1"] reads and ["sms"] does
  // not. AppInboxMember grants no such leave: two of its three elements are refused, although an
  // empty object is accepted.
  const Case cases[] = {
      {R"({})", value_outcome<AppInbox>, "ok"},
      {R"({})", value_outcome<AppInboxMember>, "ok"},
      {R"({"accountIdentifier":"a","account_identifier":"b"})", value_outcome<AppInbox>,
       "duplicate field `accountIdentifier`"},
      {R"({"account_id":"a","accountId":"b"})", value_outcome<AppInboxMember>, "duplicate field `accountId`"},
      {R"({"ownerAccountIds":["a",3]})", value_outcome<AppInbox>,
       "invalid type: integer `3`, expected a string"},
      {R"(["sms","+1"])", value_outcome<AppInbox>, "ok"},
      {R"(["sms"])", value_outcome<AppInbox>, "invalid length 1, expected struct AppInbox with 4 elements"},
      {R"(["a","b"])", value_outcome<AppInboxMember>,
       "invalid length 2, expected struct AppInboxMember with 3 elements"},
      {R"({"members":[{"display_name":4}]})", value_outcome<AppInbox>,
       "invalid type: integer `4`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(InboxRecords, SnakeCaseReadsLikeCamelCase) {
  auto snake = from_value<AppInbox>(
      *json::parse(R"({"medium":"email","account_identifier":"a@x","owner_account_ids":["o"],)"
                   R"("members":[{"account_id":"m","display_name":"M","added_at":"t"}]})"));
  auto camel = from_value<AppInbox>(
      *json::parse(R"({"medium":"email","accountIdentifier":"a@x","ownerAccountIds":["o"],)"
                   R"("members":[{"accountId":"m","displayName":"M","addedAt":"t"}]})"));
  ASSERT_TRUE(snake && camel);
  // members is written before ownerAccountIds, the reverse of both inputs, so the order comes from
  // the writer. Comparing both spellings with one text shows that nothing of the input's naming
  // survives.
  const std::string expected =
      R"({"medium":"email","accountIdentifier":"a@x","members":[{"accountId":"m","displayName":"M","addedAt":"t"}],)"
      R"("ownerAccountIds":["o"]})";
  EXPECT_EQ(to_text(app_inbox_from_wire(*snake)), expected);
  EXPECT_EQ(to_text(app_inbox_from_wire(*camel)), expected);
}

// A blank medium becomes internal, and medium, accountIdentifier and the member fields are
// trimmed. Owner ids pass through untouched, so " o " keeps its spaces.
TEST(InboxRecords, WireFormIsFilledBeforeWriting) {
  struct Case {
    const char* wire;
    const char* written;
  };
  // In the last row three members go in and one comes out: the blank accountId and the empty
  // object are dropped, " m " is kept as m, and its blank displayName turns into null.
  const Case cases[] = {
      {R"({})", R"({"medium":"internal","accountIdentifier":"","members":[],"ownerAccountIds":[]})"},
      {R"({"medium":"  ","accountIdentifier":" a ","ownerAccountIds":[" o "]})",
       R"({"medium":"internal","accountIdentifier":"a","members":[],"ownerAccountIds":[" o "]})"},
      {R"({"medium":" sms\n","members":[{"accountId":"  "},{"accountId":" m ","displayName":" ","addedAt":" t "},{}]})",
       R"({"medium":"sms","accountIdentifier":"","members":[{"accountId":"m","displayName":null,"addedAt":"t"}],"ownerAccountIds":[]})"},
  };
  for (const auto& c : cases) {
    auto r = from_value<AppInbox>(*json::parse(c.wire));
    ASSERT_TRUE(r) << c.wire;
    EXPECT_EQ(to_text(app_inbox_from_wire(*r)), c.written) << c.wire;
  }
}

}  // namespace
}  // namespace vantrel::records
