/*
 * Runs the deal commands end to end against a scripted server. fake.on() queues the replies for a
 * path, call() runs a command by name with its JSON payload, and the requests recorded by the fake
 * show what went out and in which order. A reply marked times(1) is used once before the next one
 * answers, and a later on() for the same path takes over from an earlier one. Two sign-ins are in
 * play: platform calls carry app-token without further setup, while CRM calls need the tokens that
 * sign_in_crm puts into the app state.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json/reader.hpp"
#include "features/deal_desk/commands.hpp"
#include "features/deals/commands.hpp"
#include "shell/app_state.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::deals {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Refusal;

// A definition as the platform lists it, with its columns given as {id, source} pairs.
std::string definition(const std::string& id, const std::string& key,
                       std::initializer_list<std::pair<const char*, const char*>> columns) {
  // Id, key and sources are pasted in unescaped, so they must hold no quote or backslash.
  std::string out = R"({"id":")" + id + R"(","key":")" + key +
                    R"(","name":"n","icon":"","object":"","pack":"","templateKey":"","tagsEnabled":false,"position":0,"columns":[)";
  bool first = true;
  for (const auto& [column, source] : columns) {
    if (!first) out += ",";
    first = false;
    out += R"({"id":")" + std::string(column) + R"(","label":"","kind":"text","source":")" + source +
           R"(","position":0,"defaultEnabled":true,"priority":0,"minWidth":0,"alignEnd":false})";
  }
  return out + R"(],"statuses":[],"views":[]})";
}

// The sentence a command refused with.
std::string error_of(const Answer& answer) {
  // A refusal is a JSON string, so it is parsed to shed its quotes. Anything else comes back raw,
  // which makes the caller's comparison fail with the real answer in view.
  EXPECT_FALSE(answer.ok) << answer.json;
  auto value = json::parse(answer.json);
  return value && value->is_string() ? value->get<std::string>() : answer.json;
}

class DealCommands : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // The tenant is optional: 0 leaves crm_user untouched, and a test passes one when the command
  // builds it into the path, as the draft does with /t/5/.
  void sign_in_crm(int64_t tenant = 0) {
    auto state = shell::lock_state(env.app);
    state->crm_access_token = "crm-token";
    state->crm_refresh_token = "crm-refresh";
    if (tenant) {
      shell::SessionUser user;
      user.tenant_id = tenant;
      state->crm_user = user;
    }
  }

  void serve_definitions() {
    // Ids and keys differ, so a test can tell which one was used: def9 turns up in the query of
    // the texts, deals in the paths of rows. Columns are found by their source, as the labels are
    // empty here.
    fake.on("GET", "/v1/definitions")
        .reply(200, "{\"data\":[" + definition("def9", "deals", {{"c1", "deal.name"}, {"c2", "deal.lender"}}) + "," +
                        definition("defL", "lenders", {{"l1", "lender.name"}}) + "]}");
  }
};

TEST_F(DealCommands, TasksRetryOnceWithAFreshCrmTokenAfter401) {
  sign_in_crm();
  // The 401 answers once, so the first try fails and the second succeeds. The id "+0012" is read
  // as a number, hence 12 in the path. A blank title becomes "Task #77", and the tags object gives
  // its keys in sorted order.
  fake.on("GET", "/api/v1/facilities/12/tasks")
      .reply(401, R"({"error":"expired"})").times(1)
      .reply(200, R"({"data":[{"id":77,"title":"  ","tags":{"hot":1,"cold":2}}]})");
  fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"crm-2","refresh_token":""}})");
  const auto answer = call("list_deal_tasks", R"({"id":"+0012"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json,
            R"([{"id":"77","title":"Task #77","description":null,"taskType":null,"status":"pending","priority":null,"tags":["cold","hot"],"createdByType":null,"dueAt":null,"completedAt":null,"updated":null}])");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The order is what counts: the list with the old token, the refresh, then the same list with
  // the new one.
  EXPECT_EQ(requests[0].headers.find("Authorization").value_or(""), "Bearer crm-token");
  EXPECT_EQ(requests[1].path, "/auth/refresh");
  EXPECT_EQ(requests[2].headers.find("Authorization").value_or(""), "Bearer crm-2");
}

TEST_F(DealCommands, CrmListsRefuseIdsAndWordTheir403s) {
  sign_in_crm();
  // The id must be a whole number that fits in 64 signed bits; 9223372036854775808 is one past the
  // largest. Here a leading space is refused, not trimmed, and no request goes out.
  for (const char* id : {" 12", "12a", "+", "9223372036854775808", ""}) {
    fake.clear_requests();
    const auto answer = call("list_deal_activity", std::string(R"({"id":")") + id + "\"}");
    EXPECT_EQ(error_of(answer), "This workspace does not hold this collection for the deal yet.") << id;
    EXPECT_TRUE(fake.requests().empty()) << id;
  }
  fake.on("GET", "/api/v1/facilities/5/submissions").reply(403, R"({"error":"Forbidden"})");
  EXPECT_EQ(error_of(call("list_deal_submissions", R"({"id":"5"})")),
            "The CRM refused this request — this deal may be outside your assigned scope, or this account cannot "
            "read these records.");
  // The 403 comes here on the retry, after a refresh, and is worded as a general refusal with its
  // status; the submissions above met theirs at once and name the deal's scope.
  fake.on("GET", "/api/v1/facilities/6/timeline").reply(401).times(1).reply(403);
  fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"crm-2","refresh_token":""}})");
  EXPECT_EQ(error_of(call("list_deal_activity", R"({"id":"6"})")),
            "The CRM refused this request. This account may not hold the permission it needs. (HTTP 403)");
  // A refused refresh leaves no token: signed out, and the list is not asked again.
  fake.on("GET", "/api/v1/facilities/7/tasks").reply(401);
  fake.on("POST", "/auth/refresh").reply(401);
  sign_in_crm();
  EXPECT_EQ(error_of(call("list_deal_tasks", R"({"id":"7"})")),
            "Signed out — sign in again to load this deal's records.");
}

TEST_F(DealCommands, DraftsAMessageThroughTheCrm) {
  // This payload would also be refused for its blank instructions, so the sentence shows that the
  // sign-in is checked first.
  EXPECT_EQ(error_of(call("draft_deal_message", R"({"id":"+42","draftType":"custom","customInstructions":" "})")),
            "Signed out — sign in again to draft a message.");
  sign_in_crm(5);
  // The second, empty reply is for the later call in this test: a 200 without JSON is an error
  // here, not an empty draft.
  fake.on("POST", "/api/v1/t/5/zub/ai-draft")
      .reply(200, R"({"data":{"subject":"S","body_text":"B","suggested_recipients":["x@y"]}})").times(1)
      .reply(200, "");
  // The body holds cleaned input: the id as the number 42, the instructions trimmed, and the blank
  // tone left out.
  const auto answer =
      call("draft_deal_message", R"({"id":"+42","draftType":"follow_up","tone":"  ","customInstructions":" more "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"subject":"S","bodyText":"B","suggestedRecipients":["x@y"]})");
  const auto sent = fake.requests().back();
  EXPECT_EQ(sent.body, R"({"custom_instructions":"more","draft_type":"follow_up","entity_id":42,"entity_type":"facility"})");
  EXPECT_EQ(sent.headers.find("Authorization").value_or(""), "Bearer crm-token");
  EXPECT_EQ(error_of(call("draft_deal_message", R"({"id":"42","draftType":"follow_up"})")), "bad response: not JSON");
  fake.clear_requests();
  EXPECT_EQ(error_of(call("draft_deal_message", R"({"id":"42","draftType":"custom","customInstructions":" "})")),
            "Say what the message should cover.");
  EXPECT_EQ(error_of(call("draft_deal_message", R"({"id":"42","draftType":"Custom"})")),
            "That is not a draft the CRM knows how to write.");
  EXPECT_EQ(error_of(call("draft_deal_message", R"({"id":"4.2","draftType":"custom"})")),
            "This workspace does not hold this collection for the deal yet.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DealCommands, ProcessesDocumentsOnceAndReadsTheAnswerBeforeItsStatus) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* answer;
  };
  // A 409 is an answer, not a failure: it asks for an overwrite and lists the superseded texts,
  // dropping the 1. A body that is neither empty nor JSON is reported as a bad shape even under a
  // 500, whereas an empty one under 503 yields the status. The server's message is passed on
  // untrimmed unless it is blank. A count of 3.0 is no integer and reads as 0, while -2 is kept.
  const Case cases[] = {
      {503, "", false, R"("HTTP 503")"},
      {409, R"({"superseded":["a",1,"b"]})", true, R"({"needsOverwrite":true,"documentCount":0,"superseded":["a","b"]})"},
      {409, "", true, R"({"needsOverwrite":true,"documentCount":0,"superseded":[]})"},
      {422, R"({"error":{"message":"   "}})", false, R"("HTTP 422")"},
      {422, R"({"error":{"message":" no files "}})", false, R"(" no files ")"},
      {500, "<html>", false, nullptr},
      {200, R"({"data":{"documentCount":3.0}})", true, R"({"needsOverwrite":false,"documentCount":0,"superseded":[]})"},
      {200, R"({"data":{"documentCount":-2}})", true, R"({"needsOverwrite":false,"documentCount":-2,"superseded":[]})"},
      {200, "", true, R"({"needsOverwrite":false,"documentCount":0,"superseded":[]})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("POST", "/v1/definitions/deals/rows/D1/process").reply(c.status, c.body);
    const auto answer = call("process_deal_documents", R"({"id":"D1","overwrite":false})");
    EXPECT_EQ(answer.ok, c.ok) << c.status << c.body;
    // No answer in the table means the sentence ends in text that is not pinned; rfind from
    // position 0 tests that it starts with the given words.
    if (c.answer) {
      EXPECT_EQ(answer.json, c.answer) << c.status << c.body;
    } else {
      EXPECT_EQ(error_of(answer).rfind("unexpected response shape: ", 0), 0u) << answer.json;
    }
    const auto requests = fake.requests();
    // One request even after a 503: this command is not repeated on failure.
    ASSERT_EQ(requests.size(), 1u) << c.status;
    EXPECT_EQ(requests[0].body, R"({"replace":false})");
    EXPECT_EQ(requests[0].headers.find("Authorization").value_or(""), "Bearer app-token");
  }
  fake.clear_requests();
  EXPECT_EQ(error_of(call("process_deal_documents", R"({"id":" ","overwrite":true})")), "That deal id is empty.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DealCommands, FormLinkChecksBeforeSending) {
  // Entity and medium match by exact case. A form and a pasted link exclude each other, one of
  // them is required, and prefill goes with a form. A pasted link needs https, a host and a /form/
  // path; three slashes leave the host empty. The blank id is worded by the kind of record, deal
  // or lead.
  const Refusal refusals[] = {
      {"send_deal_form_link", R"({"id":"5","entity":"deal","medium":"email","formId":"F"})",
       "That record kind cannot receive a form link."},
      {"send_deal_form_link", R"({"id":"5","entity":"Facility","medium":"email","formId":"F"})",
       "That record kind cannot receive a form link."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"SMS","formId":"F"})",
       "The link can go out by SMS or email only."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","formId":"F","url":"https://h/form/a"})",
       "Pick one of our forms or paste a link — not both."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","formId":" "})",
       "Pick one of our forms, or paste a link."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","url":"https://h/form/a","prefill":true})",
       "A prefilled link needs one of our own forms — there is nothing to fill a pasted link in from."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","url":"http://h/form/a"})",
       "That is not a minted form link — it must be an https portal link with a /form/ path."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","url":"https://h/forms/a"})",
       "That is not a minted form link — it must be an https portal link with a /form/ path."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","url":"https:///form/a"})",
       "That is not a minted form link — it must be an https portal link with a /form/ path."},
      {"send_deal_form_link", R"({"id":"5","entity":"facility","medium":"sms","url":"https://xn--a.b:99999/form/a"})",
       "That is not a minted form link — it must be an https portal link with a /form/ path."},
      {"send_deal_form_link", R"({"id":" ","entity":"facility","medium":"sms","formId":"F"})", "That deal id is empty."},
      {"send_deal_form_link", R"({"id":"","entity":"lead","medium":"sms","formId":"F"})", "That lead id is empty."},
  };
  expect_refusals(refusals);

  fake.on("POST", "/v1/definitions/facilities/rows/5/form-link").reply(200, R"({"data":{"recipient":"a@b.c"}})");
  // The medium picks the recipient: for email the address is sent, trimmed, and the phone is left
  // out. The command answers with the recipient alone, taken from the reply.
  const auto answer = call("send_deal_form_link",
                           R"({"id":"5","entity":"facility","medium":"email","formId":" F ","recipientEmail":" a@b.c ","recipientPhone":"555"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"("a@b.c")");
  EXPECT_EQ(fake.requests().back().body, R"({"formId":"F","medium":"email","recipient":"a@b.c"})");

  for (const char* link : {"https://h/form/", "https://evil/x/../form/a", R"(https:\\\\h\\form\\a)"}) {
    fake.clear_requests();
    fake.on("POST", "/v1/definitions/leads/rows/L1/form-link").reply(200, R"({"data":null,"recipient":"x"})");
    const auto sent = call("send_deal_form_link", std::string(R"({"id":"L1","entity":"lead","medium":"sms","url":" )") +
                                                      link + R"( ","recipientEmail":"a@b.c"})");
    ASSERT_TRUE(sent.ok) << link << sent.json;
    // The recipient beside a null data is not used, so the answer is empty text.
    EXPECT_EQ(sent.json, R"("")");
    const auto body = json::parse(fake.requests().back().body);
    ASSERT_TRUE(body);
    // The link in the table is written as JSON text, so it is parsed before the comparison; the
    // spaces put around it in the payload are gone.
    EXPECT_EQ((*body)["url"], json::parse(std::string("\"") + link + "\"").value()) << link;
    // An e-mail address is no recipient for an SMS, so without a phone the key is left out.
    EXPECT_FALSE(body->contains("recipient"));
  }
}

TEST_F(DealCommands, TextsNarrowToTheRecordOfItsDefinition) {
  serve_definitions();
  // A null list reads as no texts, whereas the id "3", text instead of a number, fails the whole
  // answer.
  fake.on("GET", "/v1/comms/texts")
      .reply(200, R"({"texts":null})").times(1)
      .reply(200, R"({"texts":[{"id":-3,"direction":"Inbound","sender_name":"Ann","contact_identifier":"555","content":"   "}]})").times(1)
      .reply(200, R"({"texts":[{"id":"3"}]})");
  auto answer = call("list_deal_texts", R"({"id":"12 3"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "[]");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/definitions");
  // Without an entity the deals definition is looked up for its id, and the row id is
  // percent-encoded, its space as %20.
  EXPECT_EQ(requests[1].query, "limit=200&definitionId=def9&rowId=12%203");

  answer = call("list_deal_texts", R"({"id":"12","entity":" "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json,
            R"([{"id":"-3","direction":"Inbound","fromName":"Ann","fromNumber":null,"toName":null,"toNumber":"555","body":null,"deliveryStatus":null,"errorMessage":null,"provider":null,"aiGenerated":false,"sentAt":null,"extra":{}}])");
  EXPECT_EQ(error_of(call("list_deal_texts", R"({"id":"12"})")).rfind("The texts came back in a shape this app does not know: ", 0), 0u);

  fake.clear_requests();
  fake.on("GET", "/v1/comms/calls").reply(200, R"({"calls":[]})");
  // An entity of this form carries the definition id itself. Its 32 hex digits are grouped
  // 8-4-4-4-12 for the query, so the definitions are not read and one request is enough.
  answer = call("list_deal_calls", R"({"id":"9","entity":"board-0123456789abcdef0123456789abcdef"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "limit=200&definitionId=01234567-89ab-cdef-0123-456789abcdef&rowId=9");

  // Every call is written with its fifteen keys, `extra` an empty object when the log gave nothing more.
  const std::string nulls =
      R"("callerName":null,"callerNumber":null,"calleeName":null,"calleeNumber":null,"startedAt":null,)"
      R"("durationSeconds":null,"result":null,"provider":null,"aiSummary":null,"aiNextSteps":null,)"
      R"("transcript":null,"recordingUrl":null,"extra":{}})";
  // An empty call entry is still listed, with id and direction as empty text and the rest null.
  const std::pair<const char*, std::string> calls[] = {
      {R"({"calls":[{"id":7,"direction":"outbound"}]})", R"([{"id":"7","direction":"outbound",)" + nulls + "]"},
      {R"({"calls":[{}]})", R"([{"id":"","direction":"",)" + nulls + "]"},
  };
  for (const auto& [reply, listed] : calls) {
    fake.on("GET", "/v1/comms/calls").reply(200, reply);
    answer = call("list_deal_calls", R"({"id":"9","entity":"board-0123456789abcdef0123456789abcdef"})");
    EXPECT_EQ(answer.json, listed) << reply;
  }
  fake.clear_requests();
  EXPECT_EQ(error_of(call("list_deal_calls", R"({"id":" "})")), "That deal id is empty.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DealCommands, LenderSeatLinksTheLenderRecord) {
  serve_definitions();
  // The label written to the deal is read from the lender's own row, from the column whose source
  // is lender.name, and trimmed.
  fake.on("GET", "/v1/definitions/lenders/rows/L9").reply(200, R"({"data":{"id":"L9","cells":{"l1":" Acme Funding "}}})");
  fake.on("PATCH", "/v1/definitions/deals/rows/D7").reply(200, R"({"data":{}})");
  auto answer = call("assign_deal_seat", R"({"id":"D7","seat":"lender","targetId":" L9 "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].path, "/v1/definitions");
  EXPECT_EQ(requests[2].path, "/v1/definitions/lenders/rows/L9");
  // The lender cell holds JSON text inside a JSON text, with id and label; deals::parse_ref_cell
  // takes the same form apart. The write comes last because it needs the label from the row read
  // before it.
  EXPECT_EQ(requests[3].body, R"({"cells":{"c2":"{\"id\":\"L9\",\"label\":\"Acme Funding\"}"}})");

  // Seats match exactly, so a capital or a trailing space is an unknown seat. The closer is a
  // known one that is turned down with its own sentence.
  const Refusal refusals[] = {
      {"assign_deal_seat", R"({"id":"D7","seat":"closer","targetId":"u"})",
       "A person on a deal is assigned from the record's own role picker here."},
      {"assign_deal_seat", R"({"id":"D7","seat":"Team","targetId":"u"})", "That seat does not exist."},
      {"assign_deal_seat", R"({"id":"D7","seat":"team ","targetId":"u"})", "That seat does not exist."},
      {"assign_deal_seat", R"({"id":" ","seat":"team","targetId":"u"})", "That deal id is empty."},
      {"assign_deal_seat", R"({"id":"","seat":"lender","targetId":"L9"})", "That deal id is empty."},
  };
  expect_refusals(refusals);

  fake.clear_requests();
  // The team seat has an endpoint of its own instead of a cell on the deal, and an empty 200
  // counts as success.
  fake.on("POST", "/v1/definitions/deals/rows/D7/seat/team").reply(200, "");
  answer = call("assign_deal_seat", R"({"id":"D7","seat":"team","targetId":" u1 "})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(fake.requests().back().body, R"({"targetId":"u1"})");
}

// Both commands that link a deal to a record: a failed read of the record means a missing record when
// its sentence says so, whatever the status; any other sentence, a 404's included, is passed on.
// Nothing is written either way.
using DealLinkCommands = vantrel::testing::FeatureTest<register_commands, deal_desk::register_commands>;

TEST_F(DealLinkCommands, ARecordIsMissingWhenTheReadsSentenceSaysSo) {
  fake.on("GET", "/v1/definitions")
      .reply(200, "{\"data\":[" +
                      definition("def9", "deals",
                                 {{"c1", "deal.name"}, {"c2", "deal.lender"}, {"c3", "deal.merchant"}}) +
                      "," + definition("defL", "lenders", {{"l1", "lender.name"}}) + "," +
                      definition("defM", "merchants", {{"m1", "merchant.name"}}) + "]}");
  struct Link {
    const char* command;
    const char* payload;
    const char* row;
    std::string missing;
  };
  // Both target ids are padded with spaces while the rows are served under the bare ids, so the
  // reads reach them after trimming.
  const Link links[] = {
      {"set_deal_merchant", R"({"id":"D7","counterpartyId":" M1 "})", "/v1/definitions/merchants/rows/M1",
       "That merchant is not in this workspace."},
      {"assign_deal_seat", R"({"id":"D7","seat":"lender","targetId":" L1 "})",
       "/v1/definitions/lenders/rows/L1", "That lender is not in this workspace."},
  };
  struct Case {
    int status;
    const char* reply;
    const char* passed_on;  // the sentence given back; none for the missing record's
  };
  // The words "not found" in mixed letter case, or a 404 inside the sentence, mark the record as
  // missing even under a 400 or 500.
  const Case cases[] = {
      {400, R"({"error":{"message":"Merchant row NoT fOuNd"}})", nullptr},
      {500, R"({"error":{"message":"missing: 404 upstream"}})", nullptr},
      {404, "", nullptr},  // the status text "HTTP 404 Not Found"
      {404, R"({"error":{"message":"Gone away"}})", "Gone away"},
      {500, R"({"error":{"message":"The rows store is down"}})", "The rows store is down"},
  };
  for (const Link& link : links) {
    for (const Case& c : cases) {
      fake.on("GET", link.row).reply(c.status, c.reply);
      EXPECT_EQ(error_of(call(link.command, link.payload)), c.passed_on ? c.passed_on : link.missing)
          << link.command << " " << c.status << " " << c.reply;
    }
  }
  // Checked once after the loops, so it covers all ten calls: two commands with five replies.
  EXPECT_EQ(fake.count("PATCH", "/v1/definitions/deals/rows/D7"), 0u);
}

TEST_F(DealCommands, InsightsHealthAndAgents) {
  // A 404 gives null, not an error. A missing insights list reads as empty, but a null one breaks
  // the shape. The snake-case generated_at is not read, so generatedAt stays empty.
  fake.on("GET", "/v1/definitions/deals/rows/9/ai/insights")
      .reply(404, R"({"error":{"message":"none"}})").times(1)
      .reply(200, R"({"data":{"summary":"s","generated_at":"x"}})").times(1)
      .reply(200, R"({"data":{"insights":null}})");
  EXPECT_EQ(call("deal_ai_insights", R"({"id":" 9 "})").json, "null");
  EXPECT_EQ(call("deal_ai_insights", R"({"id":"9"})").json, R"({"summary":"s","insights":[],"model":"","generatedAt":""})");
  EXPECT_EQ(error_of(call("deal_ai_insights", R"({"id":"9"})")).rfind("unexpected response shape: ", 0), 0u);

  // The same five keys are written for all three replies, with factors renamed to components. The
  // last reply has no data around it and is read directly; its score stays the text "71".
  fake.on("GET", "/v1/definitions/deals/rows/4/health")
      .reply(200, R"({"data":null})").times(1)
      .reply(200, R"({"data":{"score":71,"grade":"B","band":"watch","factors":[{"k":1}]}})").times(1)
      .reply(200, R"({"score":"71"})");
  EXPECT_EQ(call("get_deal_health_score", R"({"id":"4"})").json,
            R"({"band":null,"components":[],"grade":null,"score":null,"signals":[]})");
  EXPECT_EQ(call("get_deal_health_score", R"({"id":" 4 "})").json,
            R"({"band":"watch","components":[{"k":1}],"grade":"B","score":71,"signals":[]})");
  EXPECT_EQ(call("get_deal_health_score", R"({"id":"4"})").json,
            R"({"band":null,"components":[],"grade":null,"score":"71","signals":[]})");

  // A blank display name falls back to the e-mail address, the account id keeps its spaces, and
  // the member with a numeric id is skipped. A missing role is empty text.
  fake.on("GET", "/v1/workspace/members")
      .reply(200, R"({"data":[{"accountId":" a1 ","displayName":" ","email":"e@x"},{"accountId":42}]})");
  EXPECT_EQ(call("list_agents_directory").json, R"([{"id":"a1","name":"e@x","email":"e@x","role":""}])");

  const Refusal refusals[] = {
      {"deal_ai_insights", R"({"id":"  "})", "That deal id is empty."},
      {"get_deal_health_score", R"({"id":""})", "That deal id is empty."},
  };
  expect_refusals(refusals);
}

}  // namespace
}  // namespace vantrel::features::deals
