/*
 * Covers phone calls, from cleaning up a typed number to the requests that open a thread, log a
 * call, dial, and manage recordings and numbers. Two plain tests check the number helpers alone;
 * the others run commands against a fake backend and compare requests and answers as text.
 * Commands tied to a record need the id of its definition first, which comes either from the board
 * key itself or from a lookup at `/v1/definitions`. Later requests use ids returned by earlier
 * ones, so the order in which they are sent is part of what is tested.
 */
#include "features/conversations/calls.hpp"

#include <gtest/gtest.h>

#include "conversations_fixture.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::conversations::testing {
namespace {

// The 32 hex digits after `board-` are the definition id without its dashes. The commands put them
// back in groups of 8, 4, 4, 4 and 12, so this key needs no lookup.
constexpr const char* kBoard = "board-0123456789abcdef0123456789abcdef";

TEST(DialableNumbers, NormaliseByDigitCount) {
  struct Case {
    const char* typed;
    std::optional<std::string> number;
  };
  // Seven digits are the minimum, with or without a plus. Ten digits get `+1`, eleven starting
  // with 1 get only the plus, and other lengths stay bare, as does `25551234567`. An extension is
  // cut off before counting: ` (555) 123-4567 ext 9` has ten digits, not eleven. A leading `x`
  // gives no number even though ten digits follow.
  const Case cases[] = {
      {" (555) 123-4567 ext 9", "+15551234567"},
      {"+44 20 7946 0958", "+442079460958"},
      {"+1234567", "+1234567"},
      {"15551234567", "+15551234567"},
      {"25551234567", "25551234567"},
      {"1234567", "1234567"},
      {"123456789012", "123456789012"},
      {"123456", std::nullopt},
      {"+123456", std::nullopt},
      {"x5551234567", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dialable_number(c.typed), c.number) << c.typed;
}

TEST(ZoomDialLinks, KeepDigitsAndALeadingPlus) {
  struct Case {
    const char* typed;
    const char* result;  // the link, or the refusal
  };
  // Unlike `dialable_number`, this adds no country code and refuses an extension instead of
  // cutting it off. From 7 to 15 digits are accepted. A letter or a plus after the first digit
  // gets the message about extensions and URLs; too few or too many digits, or none, get the other
  // one.
  const Case cases[] = {
      {"555.123.4567", "zoomphonecall://5551234567"},
      {" +1 (555) 123-4567 ", "zoomphonecall://+15551234567"},
      {"1234567", "zoomphonecall://1234567"},
      {"123456789012345", "zoomphonecall://123456789012345"},
      {"123456", "That is not a phone number this app can dial with Zoom."},
      {"1234567890123456", "That is not a phone number this app can dial with Zoom."},
      {"", "That is not a phone number this app can dial with Zoom."},
      {"+", "That is not a phone number this app can dial with Zoom."},
      {"555 1234 x2", "Enter a phone number without an extension or URL to call with Zoom."},
      {"555+1234567", "Enter a phone number without an extension or URL to call with Zoom."},
      {"tel:5551234567", "Enter a phone number without an extension or URL to call with Zoom."},
  };
  for (const auto& c : cases) {
    const auto link = zoom_dial_link(c.typed);
    // One column serves both outcomes, so a link where a refusal is expected fails here with both
    // texts shown.
    EXPECT_EQ(link ? *link : link.error().message, c.result) << c.typed;
  }
}

TEST_F(ConversationsTest, StartingOnARecordCreatesThenLinks) {
  fake.on("POST", "/v1/comms/conversations").reply(200, R"({"id":9})");
  fake.on("POST", "/v1/comms/conversations/9/records").reply(200, "{}");
  const Answer answer = call(
      "start_conversation",
      std::string(R"({"entityType":")") + kBoard +
          R"(","entityId":"42","displayName":"D","medium":"call","contactIdentifier":"(555) 123-4567",)"
          R"("contactName":" Ann ","accountIdentifier":" +1555 "})");
  EXPECT_TRUE(answer.ok) << answer.json;
  const auto sent = fake.requests();
  // Two requests and no more: the board key spares the definition lookup. The assertion also
  // guards the indexing below.
  ASSERT_EQ(sent.size(), 2u);
  // The contact number is normalised because the medium is a call, and the account is trimmed, but
  // the contact name keeps its spaces.
  EXPECT_EQ(sent[0].body,
            R"({"account_identifier":"+1555","contact_identifier":"+15551234567","contact_name":" Ann ","contact_role":"","medium":"call"})");
  EXPECT_EQ(sent[1].body, R"({"definition_id":"01234567-89ab-cdef-0123-456789abcdef","row_id":"42"})");
  // The backend's numeric id 9 becomes the string `9` and serves as the channel id too. Only the
  // start of the answer is compared.
  EXPECT_TRUE(answer.json.starts_with(std::string(R"({"id":"9","channelId":"9","channelName":"","entityType":")") +
                                      kBoard + R"(","boardKeys":[],"recordStatus":"","recordStatusLabel":"",)"
                                               R"("recordStatusTone":"","entityId":"42",)"))
      << answer.json;

  // Without a record: no lookup, no link; an answer without id still fails.
  fake.clear_requests();
  fake.on("POST", "/v1/comms/conversations").reply(200, R"({"medium":"email"})");
  EXPECT_EQ(call("start_conversation", R"({"entityType":"","entityId":"1","displayName":"","medium":"email",)"
                                       R"("contactIdentifier":" a@x ","contactName":"","accountIdentifier":""})")
                .json,
            R"("The thread opened with no id, so there is nowhere to put the message.")");
  EXPECT_EQ(fake.requests().size(), 1u);

  // The first two fail on the address: `abc` holds no phone number and two spaces are no address.
  // In the third, the entity type is matched with its spaces, so ` lead ` finds no board, and the
  // message quotes it unchanged.
  const vantrel::testing::Refusal refused[] = {
      {"start_conversation", R"({"entityType":"","entityId":"","displayName":"","medium":"sms",)"
                             R"("contactIdentifier":"abc","contactName":"","accountIdentifier":""})",
       "A thread on this medium is addressed by phone number, and that is not one."},
      {"start_conversation", R"({"entityType":"","entityId":"","displayName":"","medium":"email",)"
                             R"("contactIdentifier":"  ","contactName":"","accountIdentifier":""})",
       "A thread needs an address to open on."},
      {"start_conversation", R"({"entityType":" lead ","entityId":"1","displayName":"","medium":"SMS",)"
                             R"("contactIdentifier":"abc","contactName":"","accountIdentifier":""})",
       "This workspace keeps no board for  lead  records."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

TEST_F(ConversationsTest, LoggingACallOpensLinksAndLogsInOrder) {
  // The entity type `lead` is resolved through the definition whose key is `leads`; its id `d1` is
  // what the link request must carry.
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[{"id":"d1","key":"leads"}]})");
  fake.on("POST", "/v1/comms/conversations").reply(200, R"({"id":5,"contact_name":"Ann"})");
  fake.on("POST", "/v1/comms/conversations/5/records").reply(200, "{}");
  fake.on("POST", "/v1/comms/conversations/5/calls")
      .reply(200, R"({"id":77,"direction":"outbound","sender_name":"Me","contact_identifier":"other",)"
                  R"("call":{"duration_seconds":0,"result":"callback_scheduled","started_at":" "},"occurred_at":"t0"})");
  const Answer answer = call("log_record_call",
                             R"({"entityType":"lead","entityId":"r1","contactIdentifier":"555 123 4567","contactName":" ",)"
                             R"("direction":"outbound","result":"callback_scheduled","durationSeconds":0,"notes":" \n",)"
                             R"("startedAt":" 2026-01-01T10:00 "})");
  // An outbound call puts the sender as caller and the contact as callee. The name `Ann` comes
  // from the opened conversation, as the typed one was blank, and the number is the normalised one
  // that was typed, not `other` from the reply. A duration of 0 is shown as null, and the blank
  // `started_at` gives way to `occurred_at`.
  EXPECT_EQ(answer.json,
            R"({"id":"77","direction":"outbound","callerName":"Me","callerNumber":null,"calleeName":"Ann",)"
            R"("calleeNumber":"+15551234567","startedAt":"t0","durationSeconds":null,"result":"callback_scheduled",)"
            R"("provider":null,"aiSummary":null,"aiNextSteps":null,"transcript":null,"recordingUrl":null,"extra":{}})");
  const auto sent = fake.requests();
  // Lookup, conversation, link, call: the link needs both the definition id and the conversation
  // id, and the call is posted under that conversation.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/v1/definitions");
  EXPECT_EQ(sent[1].body,
            R"({"account_identifier":"","contact_identifier":"+15551234567","contact_name":"","contact_role":"","medium":"call"})");
  EXPECT_EQ(sent[2].body, R"({"definition_id":"d1","row_id":"r1"})");
  // The trimmed start time fills both `started_at` and `answered_at`, and notes of white space
  // only become empty content. The duration is sent as 0 here, even though the answer shows null.
  EXPECT_EQ(sent[3].body,
            R"({"answered_at":"2026-01-01T10:00","content":"","direction":"outbound","duration_seconds":0,)"
            R"("provider":"","result":"callback_scheduled","started_at":"2026-01-01T10:00"})");

  // Builds a payload in which only the five checked values vary, so that each case below can be
  // wrong in a single place.
  const auto log = [](const char* direction, const char* result, int duration, const char* start, const char* number) {
    return std::string(R"({"entityType":"lead","entityId":"r1","contactIdentifier":")") + number +
           R"(","contactName":"","direction":")" + direction + R"(","result":")" + result +
           R"(","durationSeconds":)" + std::to_string(duration) + R"(,"notes":"","startedAt":")" + start + R"("})";
  };
  // Direction and result must match exactly: a trailing space in `outbound ` or the capital in
  // `Busy` is enough for a refusal. A duration of -1 is refused while 0 was accepted above, and
  // `12345` falls short of seven digits.
  const std::string cases[][2] = {
      {log("outbound ", "busy", 1, "t", "5551234567"), "A call came in or went out."},
      {log("inbound", "Busy", 1, "t", "5551234567"), "That is not a disposition this app logs."},
      {log("inbound", "busy", -1, "t", "5551234567"), "A call cannot have run for less than no time."},
      {log("inbound", "busy", 1, " ", "5551234567"), "A logged call needs when it started."},
      {log("inbound", "busy", 1, "t", "12345"), "A logged call needs the number it was on, and that is not one."},
  };
  fake.clear_requests();
  for (const auto& c : cases) EXPECT_EQ(call("log_record_call", c[0]).json, "\"" + c[1] + "\"") << c[0];
  // All five refusals come before even the definition lookup, so a bad log entry leaves no empty
  // thread behind.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ConversationsTest, DialingSendsTheTypedNumber) {
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[{"id":"d2","key":"deals"}]})");
  fake.on("POST", "/v1/comms/calls/dial")
      .reply(200, R"({"id":3,"direction":"inbound","contact_identifier":"x","contact_name":"Bo","sender_name":""})");
  const Answer answer = call("dial_record_number", R"({"entityType":"facility","entityId":" 8","phone":" 555-0100 "})");
  // The phone is only trimmed here: `555-0100` keeps its dash and gets no prefix. The row id is
  // passed on with its leading space, and a `facility` is resolved to the `deals` definition.
  EXPECT_EQ(fake.requests().back().body, R"({"definitionId":"d2","phone":"555-0100","rowId":" 8"})");
  // For an inbound call the contact takes the caller's side. The number shown is the one typed,
  // not `x` from the reply, and an empty sender name becomes null.
  EXPECT_TRUE(answer.json.starts_with(
      R"({"id":"3","direction":"inbound","callerName":"Bo","callerNumber":"555-0100","calleeName":null,"calleeNumber":null,)"))
      << answer.json;
  EXPECT_TRUE(answer.json.ends_with(R"("recordingUrl":null,"extra":{}})")) << answer.json;
  fake.clear_requests();
  EXPECT_EQ(call("dial_record_number", R"({"entityType":"facility","entityId":"8","phone":"  "})").json,
            R"("A dial needs the number to ring.")");
  EXPECT_TRUE(fake.requests().empty());
}

// Recordings and numbers: one request each, the platform's values handed on untouched.
TEST_F(ConversationsTest, RecordingAndNumberRequests) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* query;
    const char* body;  // nullptr: none
    const char* answer;
    const char* reply;
  };
  // Some ids are trimmed and some are not: deleting recording ` 5 ` asks for `%205%20`, while
  // releasing number ` n?1 ` asks for `n%3F1`. The number search always adds `limit=20`. Answers
  // without the expected list, such as `[1]` for recordings or a null `numbers`, become an empty
  // list instead of an error.
  const Case cases[] = {
      {"list_call_recordings", R"({"id":"r 1","entity":"board-0123456789abcdef0123456789abcdef"})", "GET",
       "/v1/comms/records/01234567-89ab-cdef-0123-456789abcdef/r%201/recordings", "", nullptr,
       R"({"recordings":[{"b":1,"a":2},3]})", R"([{"a":2,"b":1},3])"},
      {"list_call_recordings", R"({"id":"r1","entity":"board-0123456789abcdef0123456789abcdef"})", "GET",
       "/v1/comms/records/01234567-89ab-cdef-0123-456789abcdef/r1/recordings", "", nullptr, "[1]", "[]"},
      {"summarise_call_recording", R"({"id":"a/b"})", "POST", "/v1/comms/recordings/a%2Fb/summarise", "", nullptr,
       R"({"recording":null})", "null"},
      {"delete_call_recording", R"({"id":" 5 "})", "DELETE", "/v1/comms/recordings/%205%20", "", nullptr, "", "null"},
      {"search_available_numbers", R"({"areaCode":" 415 "})", "GET", "/v1/comms/numbers/available",
       "area=415&limit=20", nullptr, R"({"numbers":null})", "[]"},
      {"buy_phone_number", R"({"e164":" +14155550100 "})", "POST", "/v1/comms/numbers", "",
       R"({"phone":"+14155550100"})", R"({"number":{"id":1}})", R"({"id":1})"},
      {"release_phone_number", R"({"id":" n?1 "})", "DELETE", "/v1/comms/numbers/n%3F1", "", nullptr, "{}", "null"},
  };
  for (const auto& c : cases) {
    fake.on(c.method, c.path).reply(200, c.answer);
    fake.clear_requests();
    const Answer answer = call(c.command, c.payload);
    EXPECT_EQ(answer.json, c.reply) << c.command << " " << c.payload;
    const auto sent = fake.requests();
    // This has to be an assertion, because the lines below index the first request and would read
    // past the end of an empty list.
    ASSERT_EQ(sent.size(), 1u) << c.command;
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, c.query);
    EXPECT_EQ(sent[0].body, c.body ? c.body : "") << c.command;
  }
  // With no `entity` in the payload, the recordings are looked up under the `deals` definition,
  // here `d9`. An object where the list should be is an error, unlike a missing list.
  fake.on("GET", "/v1/comms/records/d9/r1/recordings").reply(200, R"({"recordings":{}})");
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[{"id":"d9","key":"deals"}]})");
  EXPECT_TRUE(call("list_call_recordings", R"({"id":"r1"})")
                  .json.starts_with(R"("The recordings came back in a shape this app does not know: )"));
  // A null recording counts as no summary yet and is passed on as null, but an empty object is
  // refused.
  fake.on("POST", "/v1/comms/recordings/x/summarise").reply(200, R"({"data":{"recording":{}}})");
  EXPECT_EQ(call("summarise_call_recording", R"({"id":"x"})").json,
            R"("The summary came back in a shape this app does not know.")");
  // The refusal comes after the purchase went through, so its message has to say that the number
  // was bought; otherwise the user might buy another.
  fake.on("POST", "/v1/comms/numbers").reply(200, R"({"data":{"number":1}})");
  EXPECT_EQ(call("buy_phone_number", R"({"e164":"1"})").json,
            R"("The number was bought but came back with no row to show.")");

  // An area code is exactly three ASCII digits, so the Arabic-Indic digits in the third row are
  // refused although they are digits too. In the last row the blank row id is caught before `lead`
  // is looked up.
  const vantrel::testing::Refusal refused[] = {
      {"search_available_numbers", R"({"areaCode":"41a"})", "An area code is three digits."},
      {"search_available_numbers", R"({"areaCode":"4155"})", "An area code is three digits."},
      {"search_available_numbers", R"({"areaCode":"٤١٥"})", "An area code is three digits."},
      {"buy_phone_number", R"({"e164":" "})", "Buy a number the search offered."},
      {"release_phone_number", R"({"id":"  "})", "That number id is empty."},
      {"delete_call_recording", R"({"id":""})", "That recording id is empty."},
      {"summarise_call_recording", R"({"id":" "})", "That recording id is empty."},
      {"list_call_recordings", R"({"id":" ","entity":"lead"})", "That row id is empty."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, refused);
}

}  // namespace
}  // namespace vantrel::features::conversations::testing
