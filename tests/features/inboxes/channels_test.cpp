/*
 * Drives the channel, participant and message commands against a fake server and compares the JSON
 * the interface gets with the requests that went out. A test registers answers with fake.on, runs
 * a command through call, then reads the recorded requests, clearing earlier ones where they would
 * disturb a count. Refusals go through a shared table helper, and the signed id parser is also
 * tested directly at its limits.
 */
#include <gtest/gtest.h>

#include "../threads/threads_fixture.hpp"
#include "features/conversations/records.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::threads::testing {
namespace {

using Inboxes = ThreadsTest;

// The flag is read with a PATCH whose body is an empty object, and its answer decides what the
// second PATCH writes. A JSON true counts as starred, bare or under data; the text "true" and an
// empty answer both read as not starred, so both lead to a write of true.
TEST_F(Inboxes, StarringReadsTheFlagAndWritesItsOpposite) {
  struct Case {
    const char* first_answer;
    const char* written;
  };
  const Case cases[] = {
      {R"({"is_starred":true})", R"({"is_starred":false})"},
      {R"({"is_starred":false})", R"({"is_starred":true})"},
      {R"({"is_starred":"true"})", R"({"is_starred":true})"},
      {R"({"data":{"is_starred":true}})", R"({"is_starred":true})"},
      {"", R"({"is_starred":true})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("PATCH", "/v1/comms/conversations/12").reply(200, c.first_answer);
    const Answer answer = call("channel_control", R"({"id":"12","action":"star"})");
    EXPECT_EQ(answer.json, "null") << c.first_answer;
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[1].method, "PATCH");
    EXPECT_EQ(sent[1].body, c.written) << c.first_answer;
  }
}

// Ids are parsed as numbers before they go into the path, so 0012 becomes 12 and +3 becomes 3.
// Muting takes two requests, a read of the flag and then the write, so the last request is the one
// compared with the row.
TEST_F(Inboxes, EachChannelActionSendsItsRequests) {
  struct Case {
    const char* payload;
    const char* method;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {R"({"id":"-5","action":"mute"})", "POST", "/v1/comms/conversations/-5/mute", R"({"is_muted":false})"},
      {R"({"id":"0012","action":"read"})", "POST", "/v1/comms/conversations/12/read", "{}"},
      {R"({"id":"+3","action":"archive"})", "PATCH", "/v1/comms/conversations/3", R"({"is_archived":true})"},
      {R"({"id":"3","action":"unarchive"})", "PATCH", "/v1/comms/conversations/3", R"({"is_archived":false})"},
  };
  // Answers the read that comes before the mute: the flag is true here, so the POST must carry
  // false.
  fake.on("PATCH", "/v1/comms/conversations/-5").reply(200, R"({"is_muted":true})");
  for (const auto& c : cases) {
    fake.on(c.method, c.path).reply(200, "{}");
    fake.clear_requests();
    EXPECT_EQ(call("channel_control", c.payload).json, "null") << c.payload;
    const auto last = fake.requests().back();
    EXPECT_EQ(last.method, c.method) << c.payload;
    EXPECT_EQ(last.path, c.path) << c.payload;
    EXPECT_EQ(last.body, c.body) << c.payload;
  }
  // A failed read of the flag stops the toggle.
  fake.on("PATCH", "/v1/comms/conversations/8").reply(500, "{}");
  fake.clear_requests();
  EXPECT_FALSE(call("channel_control", R"({"id":"8","action":"mute"})").ok);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Inboxes, ParticipantsOfAConversation) {
  fake.on("POST", "/v1/comms/conversations/3/participants").reply(200, R"({"id":5,"user_id":42,"role":"member"})");
  struct Case {
    const char* input;
    const char* body;
  };
  // A user id wins over external details: the first row drops externalName and sends 42 as a
  // number. A blank user id counts as none, external values are trimmed, absent ones are left out,
  // and a missing role becomes member.
  const Case cases[] = {
      {R"({"userId":" 42 ","externalName":"X"})", R"({"role":"member","user_id":42})"},
      {R"({"userId":"  ","externalName":" Ann ","role":"observer"})",
       R"({"external_contact_name":"Ann","role":"observer"})"},
      {R"({"externalEmail":"a@x","externalPhone":" 1 ","role":"owner"})",
       R"({"external_contact_email":"a@x","external_contact_phone":"1","role":"owner"})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    const Answer answer = call("add_channel_participant", std::string(R"({"id":"3","input":)") + c.input + "}");
    // The reply is built from the server's answer, not from the input, which is why it is the same
    // for each row. Numeric ids come back as text and absent fields as empty strings.
    EXPECT_EQ(answer.json,
              R"({"id":"5","kind":"","userId":"42","name":"","email":"","phone":"","role":"member"})");
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].body, c.body) << c.input;
  }
  // Malformed entries are kept: the bare 3 becomes a blank participant. The numeric user id 7
  // comes back as text, while the external entry, whose user id is text, gets null.
  fake.on("GET", "/v1/comms/conversations/3/participants")
      .reply(200, R"({"participants":[{"id":"p","user_id":"7","participant_type":"external"},3,{"id":1.5,"user_id":7}]})");
  EXPECT_EQ(call("list_channel_participants", R"({"id":"3"})").json,
            R"([{"id":"p","kind":"external","userId":null,"name":"","email":"","phone":"","role":""},)"
            R"({"id":"","kind":"","userId":null,"name":"","email":"","phone":"","role":""},)"
            R"({"id":"1.5","kind":"","userId":"7","name":"","email":"","phone":"","role":""}])");
  // A null list reads as empty, but a text value in its place is an error.
  fake.on("GET", "/v1/comms/conversations/4/participants").reply(200, R"({"participants":null})");
  EXPECT_EQ(call("list_channel_participants", R"({"id":"4"})").json, "[]");
  fake.on("GET", "/v1/comms/conversations/5/participants").reply(200, R"({"participants":"x"})");
  EXPECT_TRUE(call("list_channel_participants", R"({"id":"5"})")
                  .json.starts_with(R"("The participants came back in a shape this app does not know: )"));
  fake.on("DELETE", "/v1/comms/conversations/3/participants/7").reply(204, "");
  fake.clear_requests();
  EXPECT_EQ(call("remove_channel_participant", R"({"id":"3","userId":"+7"})").json, "null");
  EXPECT_EQ(fake.requests().size(), 1u);
  fake.on("DELETE", "/v1/comms/messages/-9").reply(204, "");
  EXPECT_EQ(call("delete_message", R"({"id":"-9"})").json, "null");
}

// Actions and roles are matched exactly, without trimming or case folding. The thread id is
// checked before the action, so id x with action nope gets the id message. Ids must fit 64 signed
// bits: 9223372036854775808 is one past the top. A user id is not trimmed on removal, although
// adding a participant trims it.
TEST_F(Inboxes, ChannelArgumentsAreRefusedBeforeSending) {
  const vantrel::testing::Refusal cases[] = {
      {"channel_control", R"({"id":"12","action":"Star"})", "That is not a thread action this app performs."},
      {"channel_control", R"({"id":"12","action":" star"})", "That is not a thread action this app performs."},
      {"channel_control", R"({"id":"12","action":"unstar"})", "That is not a thread action this app performs."},
      {"channel_control", R"({"id":"12","action":"delete"})",
       "A whole thread cannot be deleted in this workspace — archive it instead."},
      {"channel_control", R"({"id":"x","action":"nope"})", "That thread id is not one this workspace could have issued."},
      {"channel_control", R"({"id":"9223372036854775808","action":"read"})",
       "That thread id is not one this workspace could have issued."},
      {"channel_control", R"({"id":" 1","action":"read"})", "That thread id is not one this workspace could have issued."},
      {"channel_control", R"({"id":"+","action":"read"})", "That thread id is not one this workspace could have issued."},
      {"delete_message", R"({"id":""})", "That message id is not one this workspace could have issued."},
      {"add_channel_participant", R"({"id":"3","input":{"userId":"1","role":"Owner"}})",
       "That is not a participant role a thread has."},
      {"add_channel_participant", R"({"id":"3","input":{"userId":"abc"}})", "bad user id"},
      {"add_channel_participant", R"({"id":"3","input":{"externalName":"  "}})",
       "A participant needs a workspace member, or an external contact."},
      {"add_channel_participant", R"({"id":"3/4","input":{"userId":"1"}})",
       "That thread id is not one this workspace could have issued."},
      {"remove_channel_participant", R"({"id":"3","userId":" 7"})", "bad user id"},
      {"remove_channel_participant", R"({"id":"3","userId":"-9223372036854775809"})", "bad user id"},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

TEST(SignedIds, ReadAsGivenWithinSixtyFourBits) {
  EXPECT_EQ(conversations::parse_signed_id("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(conversations::parse_signed_id("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(conversations::parse_signed_id("-0"), 0);
  // Refused are empty text, a sign with no digits, two signs, a trailing space, an exponent, one
  // past the maximum, and a digit from outside ASCII.
  for (const char* bad : {"", "-", "+-1", "1 ", "1e3", "9223372036854775808", "١"})
    EXPECT_EQ(conversations::parse_signed_id(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vantrel::features::threads::testing
