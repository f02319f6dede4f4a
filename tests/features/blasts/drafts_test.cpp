/*
 * Covers the message drafts: the general list that relays the platform's answer, the sms list that
 * reshapes each row, and the commands that update, approve or cancel one draft. The general list
 * keeps whatever JSON it gets, while the sms commands turn each draft into a fixed set of fields
 * and put blanks where a value is missing or has the wrong type. The changes check their arguments
 * first, so a refused one sends no request.
 */
#include <string>

#include "blasts_fixture.hpp"

namespace vantrel::features::blasts::testing {
namespace {

using vantrel::testing::repeated;

// Every message draft, whatever its channel: the answer whole, the filters only when they are plain words.
TEST_F(BlastsTest, TheMessageDraftListRelaysTheAnswerWhole) {
  // Null and empty filters are both left out of the query rather than sent as blank values.
  const vantrel::testing::RelayCase relays[] = {
      {"app_list_message_drafts", R"({"status":"approved","channel":"sms"})", "GET", "/v1/message-drafts",
       "status=approved&channel=sms", nullptr},
      {"app_list_message_drafts", R"({"status":"","channel":"sms"})", "GET", "/v1/message-drafts", "channel=sms",
       nullptr},
      {"app_list_message_drafts", R"({"status":null,"channel":null})", "GET", "/v1/message-drafts", "", nullptr},
  };
  expect_relays(relays);
  for (const auto& c : relays) {
    // The same calls run again with an empty reply, which is answered as null instead of an error.
    fake.on(c.method, c.path).reply(200, "");
    EXPECT_EQ(call(c.command, c.payload).json, "null") << c.payload;
  }
}

// Every draft the workspace ever made may be in the answer; it comes back written as the answer read
// as a value would be: keys in order, the last of a repeated key, numbers and escapes in one form.
TEST_F(BlastsTest, TheMessageDraftListAnswersTheValueItWasSent) {
  // Of the two ids 2 and 3 the last one stays, 1.50 is written as 1.5, and 1e2 becomes 100.0,
  // still a fraction and not the integer 100. The escaped slash loses its backslash, the quote
  // keeps it, and the space after the value is gone.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":[{"id":2,"body":"h\u00e9\/\"","id":3,"score":1.50,"big":1e2}],"page":{"total":1}} )",
       R"({"data":[{"big":100.0,"body":"hé/\"","id":3,"score":1.5}],"page":{"total":1}})"},
      {R"([])", "[]"},
      {R"({"data":null})", R"({"data":null})"},
  };
  for (const auto& [reply, expected] : cases) {
    fake.on("GET", "/v1/message-drafts").reply(200, reply);
    EXPECT_EQ(call("app_list_message_drafts").json, expected) << reply;
  }
  // The reply breaks off inside the list after nine characters, and that is the column the error
  // names.
  fake.on("GET", "/v1/message-drafts").reply(200, R"({"data":[)");
  EXPECT_EQ(call("app_list_message_drafts").json,
            R"("unexpected response shape: EOF while parsing a list at line 1 column 9")");
}

TEST_F(BlastsTest, DraftListsAskForSmsAndReadEachRowLeniently) {
  // The second row has its id as text, the third has an id one above the largest signed 64-bit
  // integer, and the fourth is not an object at all. The second reply, used from the second call
  // on, has an object where the list should be.
  fake.on("GET", "/v1/message-drafts")
      .reply(
          200,
          R"({"data":[{"id":42,"entityKind":"facility","recipient":"+1555","body":"hi","status":"approved",)"
          R"("aiGenerated":true,"createdAt":"c","fromNumber":"+1999"},)"
          R"({"id":"42","entityKind":"counterparty","aiGenerated":"true"},)"
          R"({"id":9223372036854775808,"entityKind":"deal"},7]})")
      .times(1)
      .reply(200, R"({"data":{"id":1}})");
  Answer answer = call("list_sms_drafts");
  // A row that cannot be read is kept as a blank draft, so four rows in give four out. Only an
  // integer that fits becomes an id. The kind "facility" is shown as "deal" and "counterparty" as
  // "merchant", while the kind "deal" itself gives "". The sending number stays empty although the
  // first row has one, and the text "true" does not count as true.
  EXPECT_EQ(
      answer.json,
      R"([{"id":"42","toNumber":"+1555","fromNumber":"","message":"hi","status":"approved","aiGenerated":true,)"
      R"("entity":"deal","createdAt":"c"},)"
      R"({"id":"","toNumber":"","fromNumber":"","message":"","status":"","aiGenerated":false,"entity":"merchant","createdAt":""},)"
      R"({"id":"","toNumber":"","fromNumber":"","message":"","status":"","aiGenerated":false,"entity":"","createdAt":""},)"
      R"({"id":"","toNumber":"","fromNumber":"","message":"","status":"","aiGenerated":false,"entity":"","createdAt":""}])");
  answer = call("list_sms_drafts", R"({"status":"approved"})");
  // `data` that is not a list gives an empty list, not an error.
  EXPECT_EQ(answer.json, "[]");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The command adds the sms channel itself; the payload never names it.
  EXPECT_EQ(sent[0].query, "channel=sms");
  EXPECT_EQ(sent[1].query, "status=approved&channel=sms");
}

TEST_F(BlastsTest, DraftChangesAreRefusedBeforeSending) {
  // This is one character over the limit. The next test accepts 1,600 of the same two-byte letter,
  // so the limit counts characters, not bytes.
  const std::string too_long = repeated("\u00e9", 1601);
  const std::string update_too_long = R"({"id":"1","message":")" + too_long + R"("})";
  // The cases also fix the order of the checks: the message first, then the sending number, then
  // the id. With the bad id "x", a blank message is what gets reported, and with a good message it
  // is the number " +1 ". A blank number passes, so " 12" is then refused for its space. An id
  // must be a whole signed 64-bit integer, with one sign at most.
  const Refusal cases[] = {
      {"list_sms_drafts", R"({"status":"Approved"})", "That is not a status a draft can be in."},
      {"list_sms_drafts", R"({"status":"pending"})", "That is not a status a draft can be in."},
      {"list_sms_drafts", R"({"status":""})", "That is not a status a draft can be in."},
      {"update_sms_draft", R"({"id":"x","message":" \n "})", "The message must be 1–1,600 characters."},
      {"update_sms_draft", update_too_long.c_str(), "The message must be 1–1,600 characters."},
      {"update_sms_draft", R"({"id":"x","message":"ok","fromNumber":" +1 "})",
       "Drafts in this workspace do not carry a sending number."},
      {"update_sms_draft", R"({"id":" 12","message":"ok","fromNumber":"  "})",
       "That is not a draft id this workspace could have issued."},
      {"approve_sms_draft", R"({"id":"+"})", "That is not a draft id this workspace could have issued."},
      {"approve_sms_draft", R"({"id":"1/2"})", "That is not a draft id this workspace could have issued."},
      {"cancel_sms_draft", R"({"id":"9223372036854775808"})",
       "That is not a draft id this workspace could have issued."},
      {"cancel_sms_draft", R"({"id":"+-1"})", "That is not a draft id this workspace could have issued."},
      {"cancel_sms_draft", R"({"id":12})", "invalid args `id` for command `cancel_sms_draft`: ..."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

TEST_F(BlastsTest, EachDraftChangeSendsItsRequest) {
  struct Case {
    const char* command;
    std::string payload;
    const char* path;
    std::string body;  // "": no body at all
  };
  const std::string longest = repeated("\u00e9", 1600);
  // Ids are read as numbers and written back plainly: "+12" and "0012" become 12, and "-0" becomes
  // 0. The message is trimmed before it is measured, so the longest text plus a space, 1,601
  // characters, is still accepted and sent without the space.
  const Case cases[] = {
      {"update_sms_draft", R"({"id":"+12","message":"  ok  "})", "/v1/message-drafts/12", R"({"body":"ok"})"},
      {"update_sms_draft", R"({"id":"-0","message":")" + longest + R"( ","fromNumber":null})",
       "/v1/message-drafts/0", R"({"body":")" + longest + R"("})"},
      {"approve_sms_draft", R"({"id":"0012"})", "/v1/message-drafts/12/approve", ""},
      {"cancel_sms_draft", R"({"id":"-3"})", "/v1/message-drafts/-3/cancel", R"({"reason":""})"},
  };
  // The same draft is expected from every command, since all of them reshape the platform's reply
  // in the same way. The kind "lead" keeps its name.
  const std::string draft =
      R"({"id":"12","toNumber":"+1","fromNumber":"","message":"ok","status":"draft","aiGenerated":false,)"
      R"("entity":"lead","createdAt":""})";
  for (const auto& c : cases) {
    fake.clear_requests();
    // The update goes out as PATCH and the other two as POST; a reply registered for the wrong
    // method would not match the request.
    fake.on(std::string(c.command) == "update_sms_draft" ? "PATCH" : "POST", c.path)
        .reply(200,
               R"({"data":{"id":12,"recipient":"+1","body":"ok","status":"draft","entityKind":"lead"}})");
    const Answer answer = call(c.command, c.payload);
    EXPECT_EQ(answer.json, draft) << c.command;
    const RecordedRequest sent = only_request();
    EXPECT_EQ(sent.path, c.path) << c.command;
    EXPECT_EQ(sent.body, c.body) << c.command;
    // Approving sends no body, not an empty object: the length is stated as 0 and no content type
    // is given. Cancelling does send one, with an empty reason.
    if (c.body.empty()) {
      EXPECT_EQ(sent.headers.find("Content-Length").value_or(""), "0");
      EXPECT_FALSE(sent.headers.contains("Content-Type"));
    }
  }
  // An answer without `data` is a draft of nothing.
  fake.on("POST", "/v1/message-drafts/5/approve").reply(200, R"({"id":5})");
  EXPECT_EQ(call("approve_sms_draft", R"({"id":"5"})").json,
            R"({"id":"","toNumber":"","fromNumber":"","message":"","status":"","aiGenerated":false,)"
            R"("entity":"","createdAt":""})");
}

}  // namespace
}  // namespace vantrel::features::blasts::testing
