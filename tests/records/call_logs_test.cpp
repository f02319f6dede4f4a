/*
 * Pins how call, text and contact records are read from JSON and written back. The rule tables
 * pair an input with a reader instantiated for one record type and the exact outcome, either ok or
 * the error message, so the wording of a refusal is part of the contract. The other tests inspect
 * the fields that from_value filled or compare the output of to_text. Objects are matched by key
 * name and arrays by position.
 */
#include "records/call_logs.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "records/contacts.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

// An object may leave keys out, as the first four rows show, but an array must be long enough: the
// seven-element AppCallDetail refuses six nulls, and eight are one too many. Keys match by exact
// spelling, so durationSeconds holding a string passes as an unknown key, while duration_seconds
// holding "45" is refused.
TEST(CallLogRecords, ReadingRules) {
  struct Case {
    const char* text;
    // A plain function pointer lets one table hold readers for different record types, since the
    // instantiations of value_outcome share one signature.
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  const Case cases[] = {
      {R"({})", value_outcome<AppCallLogEntry>, "ok"},
      {R"({})", value_outcome<AppCallDetail>, "ok"},
      {R"({})", value_outcome<AppTextLogEntry>, "ok"},
      {R"({})", value_outcome<AppTextLogDetail>, "ok"},
      {R"({"call":{"duration_seconds":45.5}})", value_outcome<AppCallLogEntry>,
       "invalid type: floating point `45.5`, expected i64"},
      {R"({"call":{"duration_seconds":"45"}})", value_outcome<AppCallLogEntry>,
       "invalid type: string \"45\", expected i64"},
      {R"({"durationSeconds":"x","senderName":1})", value_outcome<AppCallDetail>, "ok"},
      {R"({"error_code":500})", value_outcome<AppTextLogDetail>,
       "invalid type: integer `500`, expected a string"},
      {R"([null,null,null,null,null,null])", value_outcome<AppCallDetail>,
       "invalid length 6, expected struct AppCallDetail with 7 elements"},
      {R"([null,null,null,null,null,null,null,null])", value_outcome<AppCallDetail>,
       "invalid length 8, expected fewer elements in array"},
      {R"({"text":[null,null,null,null]})", value_outcome<AppTextLogEntry>,
       "invalid length 4, expected struct AppTextDetail with 5 elements"},
      {R"([1,null,null,null,null,null,null,null])", value_outcome<AppTextLogEntry>,
       "invalid length 8, expected struct AppTextLogEntry with 9 elements"},
      {R"({"call":"x"})", value_outcome<AppCallLogEntry>,
       "invalid type: string \"x\", expected struct AppCallDetail"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(CallLogRecords, NestedDetails) {
  // The parse result is dereferenced unchecked, so the literal must be valid JSON; only the result
  // of from_value is tested.
  auto call = from_value<AppCallLogEntry>(*json::parse(R"({"id":4,"call":{"duration_seconds":45}})"));
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->call->duration_seconds, 45);
  EXPECT_FALSE(call->call->provider);
  // Null stands for no detail here, whereas the string "x" in the table above is a type error.
  EXPECT_FALSE(from_value<AppCallLogEntry>(*json::parse(R"({"call":null})"))->call);
  auto text = from_value<AppTextLogEntry>(*json::parse(R"({"text":{"segment_count":2,"media_count":1}})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text->segment_count, 2);
  EXPECT_EQ(text->text->media_count, 1);
}

// An unset field is written as null instead of being left out, so the same fifteen keys appear in
// the same order.
TEST(CallEntry, WritesFifteenKeysAndSortedExtra) {
  // Without a value of its own, `extra` is written as an empty object.
  CallEntry entry;
  entry.id = "12";
  entry.direction = "outbound";
  EXPECT_EQ(to_text(entry),
            R"({"id":"12","direction":"outbound","callerName":null,"callerNumber":null,"calleeName":null,)"
            R"("calleeNumber":null,"startedAt":null,"durationSeconds":null,"result":null,"provider":null,)"
            R"("aiSummary":null,"aiNextSteps":null,"transcript":null,"recordingUrl":null,"extra":{}})");
  entry.durationSeconds = 61;
  entry.extra["b"] = 1;
  // Keys go in unsorted at both levels, b before a and z before y, so the order expected below
  // depends on sorting.
  entry.extra["a"] = Json::object({{"z", 1}, {"y", 2}});
  const std::string text = to_text(entry);
  EXPECT_NE(text.find(R"("durationSeconds":61,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("extra":{"a":{"y":2,"z":1},"b":1}})"), std::string::npos) << text;
}

// The types differ in strictness: AppRecordContact takes missing fields but refuses a null name,
// ContactImport insists on error being present, and AddParticipantInput accepts nulls. The message
// for a surplus reports the whole array length, 7 for the five-element AddParticipantInput.
TEST(ContactRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // lastRunAt is absent and the object still reads; the array form gets no such leave, as seven
  // elements are refused for a struct of eight.
  const char* full =
      R"({"connectionId":"c","status":"done","seen":0,"created":1,"updated":2,"truncated":false,"error":""})";
  const Case cases[] = {
      {R"({})", value_outcome<AppRecordContact>, "ok"},
      {R"([])", value_outcome<AppRecordContact>, "ok"},
      {R"({"contact_name":null})", value_outcome<AppRecordContact>, "invalid type: null, expected a string"},
      {R"(["a","b","c","d","e"])", value_outcome<AppRecordContact>,
       "invalid length 5, expected fewer elements in array"},
      {full, value_outcome<ContactImport>, "ok"},
      {R"({"connectionId":"c","status":"s","seen":0,"created":1,"updated":2,"truncated":false})",
       value_outcome<ContactImport>, "missing field `error`"},
      {R"({"connectionId":"c","status":"s","seen":0,"created":1,"updated":2,"truncated":false,"error":null})",
       value_outcome<ContactImport>, "invalid type: null, expected a string"},
      {R"({"connectionId":"c","status":"s","seen":-1,"created":1,"updated":2,"truncated":false,"error":""})",
       value_outcome<ContactImport>, "invalid value: integer `-1`, expected u64"},
      {R"({"connectionId":"c","status":"s","seen":1.0,"created":1,"updated":2,"truncated":false,"error":""})",
       value_outcome<ContactImport>, "invalid type: floating point `1.0`, expected u64"},
      {R"({"connectionId":"c","status":"s","seen":1,"created":1,"updated":2,"truncated":"true","error":""})",
       value_outcome<ContactImport>, "invalid type: string \"true\", expected a boolean"},
      {R"(["c","s",1,2,3,true,""])", value_outcome<ContactImport>,
       "invalid length 7, expected struct ContactImport with 8 elements"},
      {R"({})", value_outcome<AddParticipantInput>, "ok"},
      {R"({"userId":7})", value_outcome<AddParticipantInput>, "invalid type: integer `7`, expected a string"},
      {R"([null,null,null,null,null,null,null])", value_outcome<AddParticipantInput>,
       "invalid length 7, expected fewer elements in array"},
      {R"([null,null,null,null])", value_outcome<AddParticipantInput>,
       "invalid length 4, expected struct AddParticipantInput with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(ContactRecords, ShortContactArrayAndImportRoundTrip) {
  auto contact = from_value<AppRecordContact>(*json::parse(R"(["sms","+1"])"));
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->medium, "sms");
  EXPECT_EQ(contact->contact_identifier, "+1");
  EXPECT_EQ(contact->contact_role, "");
  // The keys come in reverse order, and updated is 2^64 - 1, the largest u64, so a detour through
  // a signed integer or a double would change it.
  auto import = from_value<ContactImport>(*json::parse(
      R"({"error":"","truncated":true,"updated":18446744073709551615,"created":1,"seen":0,"status":"done","connectionId":"c"})"));
  ASSERT_TRUE(import) << import.error().message;
  EXPECT_EQ(to_text(*import),
            R"({"connectionId":"c","status":"done","seen":0,"created":1,"updated":18446744073709551615,)"
            R"("truncated":true,"error":"","lastRunAt":null})");
}

}  // namespace
}  // namespace vantrel::records
