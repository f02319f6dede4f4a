/*
 * Drives the deal desk commands by name against a scripted HTTP fake and checks both ends: the
 * request that goes out and the JSON reply that comes back. Two tables cover plain forwarding and
 * refusals; the remaining tests script an answer with `fake.on(...).reply(...)`, run `call`, then
 * compare the reply text and the recorded requests. The fake's state lasts through a test, so an
 * answer has to be scripted before the call that needs it, scripting a route again replaces its
 * answer, and `clear_requests` comes before a step that counts requests afresh. Small builders
 * supply the definition pages and signing records that several cases share.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "features/deal_desk/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::deal_desk {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

using DealDeskCommands = vantrel::testing::FeatureTest<register_commands>;

// Columns are the command, its arguments, the HTTP method, the path, a string left empty in these
// rows, the expected body (`nullptr` where none is expected) and the kind of reply. The bodies
// show the shaping rules: keys come out sorted, money becomes a double (25000 to 25000.0), and
// blank optional text is dropped, while text that is kept keeps its padding, as " n " does.
// Contract signers shrink to their emails. A counter with `counterTermDays` 0 goes through,
// because zero still counts as a given term.
const RelayCase kDeskRelays[] = {
    {"share_deal_offer",
     R"({"id":"D1","present":true,"input":{"fundedAmount":25000,"lenderName":"  ","conditions":[],"termMonths":12}})",
     "POST", "/v1/definitions/deals/rows/D1/offers", "", R"({"offer":{"conditions":[],"fundedAmount":25000.0,"termMonths":12}})",
     Gives::null},
    {"deal_offer_action", R"({"offerId":"O1","action":"counter","counterTermDays":0,"counterNotes":"n"})", "POST",
     "/v1/definitions/offers/rows/O1/transition", "", R"({"action":"counter","counterNotes":"n","counterTermDays":0})",
     Gives::null},
    {"deal_offer_action", R"({"offerId":"O1","action":"counter","counterAmount":5,"reason":"r"})", "POST",
     "/v1/definitions/offers/rows/O1/transition", "", R"({"action":"counter","counterAmount":5.0})", Gives::null},
    {"deal_offer_action", R"({"offerId":"O1","action":"decline","reason":"  "})", "POST",
     "/v1/definitions/offers/rows/O1/transition", "", R"({"action":"decline"})", Gives::null},
    {"deal_offer_action", R"({"offerId":"O1","action":"accept","reason":"r","counterAmount":5})", "POST",
     "/v1/definitions/offers/rows/O1/transition", "", R"({"action":"accept"})", Gives::null},
    {"create_deal_contract",
     R"({"id":"D1","offerId":"  ","submissionId":9,"signingMethod":"docusign",)"
     R"("signers":[{"name":"Ann","email":" a@x ","role":"merchant"}]})",
     "POST", "/v1/definitions/deals/rows/D1/contract", "", R"({"action":"create","signers":[" a@x "]})", Gives::null},
    {"create_deal_contract", R"({"id":"D1","offerId":"17","signingMethod":"manual","signers":[]})", "POST",
     "/v1/definitions/deals/rows/D1/contract", "", R"({"action":"create","offerRowId":"17","signers":[]})",
     Gives::null},
    {"deal_contract_action", R"({"contractId":"C1","action":"send-for-signing","emailSubject":"s","emailBody":"b"})",
     "POST", "/v1/definitions/deals/rows/C1/contract", "", R"({"action":"send"})", Gives::null},
    {"deal_contract_action",
     R"({"contractId":"C1","action":"record-signature","signerEmail":" s@x ","reason":" ","recipientPhone":"1"})",
     "POST", "/v1/definitions/deals/rows/C1/contract", "", R"({"action":"sign","signerEmail":" s@x "})", Gives::null},
    {"record_deal_funding",
     R"({"id":"D1","fundedAmount":0.01,"accountLast4":"","andTransition":false,"internalNotes":" n ",)"
     R"("wireReference":"  ","generateSchedule":true,"totalPayments":3,"paymentAmount":9})",
     "POST", "/v1/definitions/deals/rows/D1/funding", "",
     R"({"action":"request","buyoutAmount":0.0,"feeAmount":0.0,"fundedAmount":0.01,"notes":" n "})", Gives::null},
    {"record_deal_funding", R"({"id":"D1","fundedAmount":5,"accountLast4":"0123","andTransition":false,"feeAmount":2})",
     "POST", "/v1/definitions/deals/rows/D1/funding", "",
     R"({"accountLast4":"0123","action":"request","buyoutAmount":0.0,"feeAmount":2.0,"fundedAmount":5.0})",
     Gives::null},
    {"deal_funding_action", R"({"fundingId":"F1","action":"complete","generateSchedule":true,"paymentAmount":50})",
     "POST", "/v1/definitions/deals/rows/F1/funding", "",
     R"({"action":"fund","generateSchedule":true,"paymentAmount":50.0})", Gives::null},
    {"deal_funding_action", R"({"fundingId":"F1","action":"approve","generateSchedule":true,"totalPayments":60})",
     "POST", "/v1/definitions/deals/rows/F1/funding", "", R"({"action":"approve"})", Gives::null},
    {"revoke_deal_merchant_access", R"({"accessId":"a1","dealId":"D1"})", "DELETE",
     "/v1/definitions/deals/rows/D1/merchant-invitations/a1", "", nullptr, Gives::null},
    {"deal_intake", R"({"input":{"merchant":{"legal_name":" Acme ","ein":"1"},"lead_id":"L1"}})", "POST",
     "/v1/definitions/deals/rows/intake", "",
     R"({"deal":{},"leadRowId":"L1","merchant":{"ein":"1","legalName":" Acme "}})", Gives::data},
    {"heartbeat_stops", "{}", "GET", "/v1/workspace/heartbeat/stops", "", nullptr},
    {"elect_heartbeat_for_self", R"({"enabled":false})", "PUT", "/v1/workspace/heartbeat/me", "",
     R"({"enabled":false})"},
};

// Action names are translated on the way out: `send-for-signing` becomes `send`,
// `record-signature` becomes `sign` and `complete` becomes `fund`. Arguments that do not belong to
// the chosen action are left out without complaint, so `counterAmount` 5 travels with `counter`
// but not with `accept`, and the schedule fields travel with `complete` but not with `approve`.
TEST_F(DealDeskCommands, WritesSendTheirBodyOnce) {
  expect_relays(kDeskRelays);
}

// Rows with two faults pin the order of the checks, so reordering the checks in a command changes
// which sentence comes back. A zero amount is reported before `present` false, and a malformed
// `accountLast4` before `andTransition` true. Signers are judged one at a time, name and email
// before role: a wrong role on the first signer is reported ahead of a blank name on the second,
// yet within a single signer the blank name is reported first.
TEST_F(DealDeskCommands, RefusalsSendNothing) {
  // Valid input on its own, so the blank offer id is the one thing left to refuse in the row that
  // uses it.
  const std::string offer = R"("input":{"fundedAmount":5})";
  const Refusal cases[] = {
      // Offers
      {"generate_deal_offers", R"({"id":"D1","riskProfileId":" \t"})", "Pick the risk profile to generate from."},
      {"share_deal_offer", R"({"id":"D1","present":false,"input":{"fundedAmount":0}})",
       "The offer needs a funded amount."},
      {"share_deal_offer", R"({"id":"D1","present":false,"input":{"fundedAmount":5}})",
       "An offer is authored and presented in one move here — there is no draft-only offer. Present it, or "
       "generate a ladder from a risk band instead."},
      {"update_deal_offer", R"({"offerId":"O1","input":{"fundedAmount":-1,"internalNotes":"x"}})",
       "The offer needs a funded amount."},
      {"update_deal_offer", R"({"offerId":"O1","input":{"fundedAmount":null,"apr":4}})", "Nothing was changed."},
      {"update_deal_offer", R"({"offerId":"O1","input":{"factorRate":1.2,"internalNotes":"x"}})",
       "This workspace's offers page has no column for internal_notes — that field is not part of the finance "
       "pack, so it cannot be saved here."},
      {"update_deal_offer", R"({"offerId":"O1","input":{"lenderName":"x","externalNotes":"y","termMonths":3}})",
       "This workspace's offers page has no column for external_notes, lender_name — that field is not part of "
       "the finance pack, so it cannot be saved here."},
      {"update_deal_offer", R"({"offerId":" ",)" + offer + "}", "That offer id is empty."},
      {"deal_offer_action", R"({"offerId":"O1","action":"Accept"})", "That offer action does not exist."},
      {"deal_offer_action", R"({"offerId":"O1","action":" accept"})", "That offer action does not exist."},
      {"deal_offer_action", R"({"offerId":"O1","action":"counter","counterNotes":"n"})",
       "A counter needs at least one changed term."},
      {"deal_offer_action", R"({"offerId":"","action":"accept"})", "That offer id is empty."},
      {"compare_deal_offers", R"({"id":" "})", "That deal id is empty."},
      // Documents, contracts and signing
      {"render_deal_document", R"({"id":"D1","kind":"  ","terms":{}})", "Name the kind of document to render."},
      {"render_deal_document", R"({"id":"","kind":"nda","terms":{}})", "That deal id is empty."},
      {"create_deal_contract", R"({"id":"D1","signingMethod":"Docusign","signers":[]})",
       "That signing method does not exist."},
      {"create_deal_contract", R"({"id":"D1","signingMethod":"docusign ","signers":[]})",
       "That signing method does not exist."},
      {"create_deal_contract",
       R"({"id":"D1","signingMethod":"docusign","signers":[["A","a@x","Merchant"],["  ","b@x","merchant"]]})",
       "That signer role does not exist."},
      {"create_deal_contract",
       R"({"id":"D1","signingMethod":"internal","signers":[{"name":"  ","email":"a@x","role":"nobody"}]})",
       "Every signer needs a name and an email."},
      {"deal_contract_action", R"({"contractId":"C1","action":"record-signature","signerEmail":" "})",
       "Recording a signature needs the signer's email."},
      {"deal_contract_action", R"({"contractId":"C1","action":"send"})", "That contract action does not exist."},
      {"deal_contract_action", R"({"contractId":" ","action":"void"})", "That contract id is empty."},
      {"read_signed_contract", R"({"id":"D1","requestId":""})", "That signature request id is empty."},
      {"request_document_signature", R"({"documentId":" ","signers":[],"sequential":true,)"
                                     R"("includeWorkspaceSigner":false})",
       "That document id is empty."},
      {"list_record_signing_requests", R"({"definitionKey":" ","rowId":"R1"})", "That definition key is empty."},
      {"list_record_signing_requests", R"({"definitionKey":"deals","rowId":""})", "That row id is empty."},
      {"remind_signing_request", R"({"requestId":""})", "That signature request id is empty."},
      {"cancel_signing_request", R"({"requestId":" ","reason":"r"})", "That signature request id is empty."},
      {"read_executed_document", R"({"requestId":""})", "That signature request id is empty."},
      {"list_contract_signing_events", R"({"contractId":""})", "That contract id is empty."},
      // Funding
      {"record_deal_funding", R"({"id":"D1","fundedAmount":0,"andTransition":true})",
       "The funding needs a funded amount."},
      {"record_deal_funding", R"({"id":"D1","fundedAmount":-5,"andTransition":false})",
       "The funding needs a funded amount."},
      {"record_deal_funding", R"({"id":"D1","fundedAmount":1,"andTransition":false,"accountLast4":"   "})",
       "Account last 4 is exactly four digits."},
      {"record_deal_funding", R"({"id":"D1","fundedAmount":1,"andTransition":true,"accountLast4":" 123"})",
       "Account last 4 is exactly four digits."},
      {"record_deal_funding", R"({"id":"D1","fundedAmount":1,"andTransition":false,"accountLast4":"12345"})",
       "Account last 4 is exactly four digits."},
      {"record_deal_funding",
       R"({"id":"D1","fundedAmount":1,"andTransition":false,"accountLast4":"\uff10\uff11\uff12\uff13"})",
       "Account last 4 is exactly four digits."},
      {"record_deal_funding", R"({"id":"D1","fundedAmount":1,"andTransition":true,"accountLast4":""})",
       "Funding opens as requested here and moves through approve and process before money lands. Record it, "
       "then complete it from the funding menu."},
      {"record_deal_funding", R"({"id":" ","fundedAmount":1,"andTransition":false})", "That deal id is empty."},
      {"deal_funding_action", R"({"fundingId":"F1","action":"fund"})", "That funding action does not exist."},
      {"deal_funding_action", R"({"fundingId":"F1","action":"Complete"})", "That funding action does not exist."},
      {"deal_funding_action", R"({"fundingId":"","action":"complete"})", "That funding id is empty."},
      {"list_deal_funding", R"({"id":""})", "That deal id is empty."},
      // Intake, statuses, merchants
      {"deal_intake", R"({"input":null})", "The intake needs a form to send."},
      {"deal_intake", R"({"input":[1]})", "The intake needs a form to send."},
      {"deal_intake", R"({"input":{"merchant":"Acme"}})", "The intake needs the merchant block."},
      {"deal_intake", R"({"input":{"merchant":{"legalName":"Acme"}}})",
       "The merchant needs its legal name (up to 255 characters)."},
      {"deal_intake", R"({"input":{"merchant":{"legal_name":" \t "}}})",
       "The merchant needs its legal name (up to 255 characters)."},
      {"deal_intake", R"({"input":{"merchant":{"legal_name":")" + std::string(256, 'a') + R"("}}})",
       "The merchant needs its legal name (up to 255 characters)."},
      {"save_deal_status_def", R"({"input":[]})", "The status must be an object."},
      {"save_deal_status_def", R"({"value":"won","input":{"is_terminal":"true","label":" "}})", "Nothing to change."},
      {"save_deal_status_def", R"({"input":{"stage":"Funding","label":"x"}})",
       "That is not a band this page files statuses under."},
      {"save_deal_status_def", R"({"input":{"stage":"later","queue":"intake","label":"x"}})",
       "That is not a band this page files statuses under."},
      {"invite_deal_merchant", R"({"id":"D1","email":"  "})", "An email address is required to send an invite."},
      {"invite_deal_merchant", R"({"id":"","email":"a@b.c"})", "That deal id is empty."},
      {"revoke_deal_merchant_access", R"({"accessId":"a1","dealId":null})",
       "This app cannot revoke portal access without the deal it belongs to."},
      {"revoke_deal_merchant_access", R"({"accessId":"a1","dealId":" "})",
       "This app cannot revoke portal access without the deal it belongs to."},
      {"revoke_deal_merchant_access", R"({"accessId":" ","dealId":"D1"})", "That invitation id is empty."},
      {"list_deal_merchant_access", R"({"id":""})", "That deal id is empty."},
      {"list_deal_linked_leads", R"({"id":" "})", "That deal id is empty."},
      {"set_deal_merchant", R"({"id":" ","counterpartyId":"M1"})", "That deal id is empty."},
  };
  // No answer is scripted in this test, so the rows are to be settled from the arguments alone.
  // Several sit right at a limit: a legal name of 256 characters is one over the 255 allowed, and
  // " 123" has four characters but not four digits. Full-width digits are refused as well.
  // Actions, signing methods and roles are matched exactly, with no trimming or case folding, so "
  // accept" and "Docusign" both fail.
  expect_refusals(cases);
}

// Builds a signing record that leaves out the fields the reader can fill in by itself. `extra` is
// pasted just before the closing brace, so it must be empty or begin with a comma. Because it
// comes last, it can also repeat a key already written: a second `createdBy` is the one the reader
// ends up judging, not the -7.
std::string signing_request(const std::string& extra) {
  return R"({"id":"S1","dealId":"D1","documentId":"doc","documentTitle":"T","status":"sent","createdBy":-7,)"
         R"("createdAt":"t0","expiresAt":"t9")" +
         extra + "}";
}

// Replies are decoded into known records and written out again, not passed through. That is why an
// unknown key such as `note` disappears, omitted fields come back with defaults, and a wrong shape
// turns into a sentence naming the first problem found.
TEST_F(DealDeskCommands, SigningRecordsAreReadWhole) {
  // The record from `signing_request` after decoding. Omitted text becomes "", omitted times
  // become null and omitted signers become an empty list. The key order is the record's own, not
  // sorted, and the replies are compared as text, so it matters here.
  const std::string full =
      R"({"id":"S1","dealId":"D1","rowId":"","purpose":"","documentId":"doc","documentTitle":"T","status":"sent",)"
      R"("createdBy":-7,"createdAt":"t0","expiresAt":"t9","completedAt":null,"cancelledAt":null,)"
      R"("cancelledReason":"","signingOrder":"","message":"","signers":[]})";
  // The same record in positional form, left open so that a row can close it or add to it. Twelve
  // values reach as far as `cancelledAt`, and the last four fields then take their defaults.
  // Eleven values are refused, although the object form may omit `cancelledAt`. Adding five more
  // makes 17, one past the 16 fields, and is refused for its length.
  const std::string twelve = R"(["S1","D1","R1","p","doc","T","sent",3,"t0","t9",null,null)";
  // Signing records share this prefix. Executed documents and rendered documents have prefixes of
  // their own, which their rows spell out in full.
  const std::string envelope = "unexpected envelope shape: ";
  struct Case {
    const char* command;
    std::string data;  // the answer's `data`
    std::string reply;  // the whole answer the interface gets: a value, or a sentence in quotes
  };
  // Error sentences go through `json::write` so that quotes inside them, as around "42", are
  // escaped just as in the real reply. Absent and null are different things: a missing `message`
  // becomes "", but a null one is refused. The value 18446744073709551615 is the largest unsigned
  // 64-bit integer, so it parses as a number and then fails to fit the signed field.
  const Case cases[] = {
      {"remind_signing_request", signing_request(R"(,"note":"x","completedAt":null)"), full},
      {"remind_signing_request", signing_request(R"(,"message":null)"),
       json::write(Json(envelope + "invalid type: null, expected a string"))},
      {"remind_signing_request",
       R"({"id":"S1","deal_id":"D1","documentId":"doc","documentTitle":"T","status":"sent","createdBy":1,)"
       R"("createdAt":"t0","expiresAt":"t9"})",
       json::write(Json(envelope + "missing field `dealId`"))},
      // A type error wins over a missing field.
      {"remind_signing_request", R"({"createdBy":"42"})",
       json::write(Json(envelope + "invalid type: string \"42\", expected i64"))},
      {"remind_signing_request", signing_request(R"(,"createdBy":18446744073709551615)"),
       json::write(Json(envelope + "invalid value: integer `18446744073709551615`, expected i64"))},
      {"remind_signing_request", signing_request(R"(,"signers":[{"id":"g","name":"n","status":"s"}])"),
       json::write(Json(envelope + "missing field `email`"))},
      {"remind_signing_request", twelve + "]",
       R"({"id":"S1","dealId":"D1","rowId":"R1","purpose":"p","documentId":"doc","documentTitle":"T",)"
       R"("status":"sent","createdBy":3,"createdAt":"t0","expiresAt":"t9","completedAt":null,"cancelledAt":null,)"
       R"("cancelledReason":"","signingOrder":"","message":"","signers":[]})"},
      {"remind_signing_request", R"(["S1","D1","R1","p","doc","T","sent",3,"t0","t9",null])",
       json::write(Json(envelope + "invalid length 11, expected struct SignatureRequest with 16 elements"))},
      {"remind_signing_request", twelve + R"(,"r","o","m",[],"x"])",
       json::write(Json(envelope + "invalid length 17, expected fewer elements in array"))},
      {"cancel_signing_request", "null", json::write(Json(envelope + "invalid type: null, expected struct SignatureRequest"))},
      {"list_signature_requests", R"({"id":"S1"})",
       json::write(Json(envelope + "invalid type: map, expected a sequence"))},
      {"list_record_signing_requests", "[]", "[]"},
      {"read_executed_document", R"({"requestId":"S1","title":"T","filename":"f","contentType":"text/html","executedAt":"t"})",
       json::write(Json("unexpected executed-document shape: missing field `html`"))},
      {"read_executed_document", R"(["S1","T","<p>","f","text/html","t"])",
       R"({"requestId":"S1","title":"T","html":"<p>","filename":"f","contentType":"text/html","executedAt":"t"})"},
      {"read_executed_document", R"(["S1","T","<p>","f","text/html"])",
       json::write(Json("unexpected executed-document shape: invalid length 5, expected struct ExecutedDocument "
                        "with 6 elements"))},
      {"list_deal_documents", R"([{"id":"P1","rowId":"D1","kind":"k","templateId":"t","templateVersion":2,)"
                              R"("body":"b","bodyFormat":"html","renderedBy":4,"renderedAt":"t"}])",
       json::write(Json("unexpected document shape: missing field `title`"))},
  };
  // Arguments for each command under test, looked up by name. A new command in `cases` needs a row
  // here and another in `paths`, otherwise its payload or route stays empty.
  const char* payloads[][2] = {
      {"remind_signing_request", R"({"requestId":"S1"})"},
      {"cancel_signing_request", R"({"requestId":"S1"})"},
      {"list_signature_requests", R"({"id":"D1"})"},
      {"list_record_signing_requests", R"({"definitionKey":"deals","rowId":"D1"})"},
      {"read_executed_document", R"({"requestId":"S1"})"},
      {"list_deal_documents", R"({"id":"D1"})"},
  };
  // The ids in these routes are the ones given in `payloads`, so the two tables have to change
  // together. For `list_record_signing_requests` both the definition key and the row id end up in
  // the path.
  const char* paths[][2] = {
      {"remind_signing_request", "/v1/signing-requests/S1/remind"},
      {"cancel_signing_request", "/v1/signing-requests/S1/cancel"},
      {"list_signature_requests", "/v1/definitions/deals/rows/D1/contract/signature-requests"},
      {"list_record_signing_requests", "/v1/definitions/deals/rows/D1/signing"},
      {"read_executed_document", "/v1/signing-requests/S1/executed"},
      {"list_deal_documents", "/v1/definitions/deals/rows/D1/contract/documents"},
  };
  // Several cases share one command and therefore one route. Each pass scripts that route again
  // just before its call, so the case meets its own answer and not the previous one.
  for (const auto& c : cases) {
    std::string payload, path;
    // Wrapping one side in `std::string` makes this compare text. Comparing two `const char*`
    // directly would compare addresses.
    for (const auto& p : payloads)
      if (std::string(p[0]) == c.command) payload = p[1];
    for (const auto& p : paths)
      if (std::string(p[0]) == c.command) path = p[1];
    // The HTTP method is derived from the command's name: `list` and `read` prefixes mean GET, the
    // others POST. `remind_signing_request` shares only "re" with `read`, so it is a POST. A new
    // case whose name breaks this pattern would have its answer scripted under the wrong method.
    const std::string method = std::string(c.command).starts_with("list") || std::string(c.command).starts_with("read")
                                   ? "GET"
                                   : "POST";
    fake.on(method, path).reply(200, R"({"data":)" + c.data + "}");
    // Success and failure are both read from the reply text. The command and its data are printed
    // on a mismatch because many rows share a command name.
    EXPECT_EQ(call(c.command, payload).json, c.reply) << c.command << " " << c.data;
  }
}

TEST_F(DealDeskCommands, SigningRequestBodies) {
  // The commands decode what they get back, so `ok` needs a complete signing record as the answer
  // even though this test is about the request bodies.
  const std::string answer = R"({"data":)" + signing_request("") + "}";
  // The id "doc 1" has to be percent-encoded as a path segment, which turns its space into %20.
  fake.on("POST", "/v1/documents/doc%201/signing").reply(200, answer);
  ASSERT_TRUE(call("request_document_signature", R"({"documentId":"doc 1","signers":null,"expiresAt":"  ",)"
                                                 R"("sequential":true,"includeWorkspaceSigner":false})")
                  .ok);
  // A null `signers` is sent on as null and not dropped, while a blank `expiresAt` is left out of
  // the body.
  EXPECT_EQ(only_request().body, R"({"includeWorkspaceSigner":false,"sequential":true,"signers":null})");

  // `only_request` expects a single recorded request, so the log is emptied before each further
  // step.
  fake.clear_requests();
  fake.on("POST", "/v1/signing-requests/S1/cancel").reply(200, answer);
  ASSERT_TRUE(call("cancel_signing_request", R"({"requestId":"S1","reason":" r "})").ok);
  // The reason is free text and keeps its outer spaces.
  EXPECT_EQ(only_request().body, R"({"reason":" r "})");

  fake.clear_requests();
  fake.on("POST", "/v1/signing-requests/S1/remind").reply(200, answer);
  ASSERT_TRUE(call("remind_signing_request", R"({"requestId":"S1"})").ok);
  // Even with nothing to say, the reminder posts an empty object and not an empty body.
  EXPECT_EQ(only_request().body, "{}");

  fake.clear_requests();
  fake.on("POST", "/v1/definitions/deals/rows/D1/contract/send").reply(200, answer);
  ASSERT_TRUE(call("send_contract_for_signature",
                   R"({"id":"D1","message":" hi ","names":{"merchant":" Ann ","broker":"  "}})")
                  .ok);
  // Names are trimmed and blank ones dropped, so " Ann " becomes "Ann" and the blank broker
  // disappears. The message keeps its padding.
  EXPECT_EQ(only_request().body, R"({"message":" hi ","names":{"merchant":"Ann"}})");

  // Clearing the log leaves the scripted answers in place, so the send route from the previous
  // step still replies. With the document id blank and the only name blank, `names` is left out
  // altogether and the body shrinks to an empty object.
  fake.clear_requests();
  ASSERT_TRUE(call("send_contract_for_signature", R"({"id":"D1","documentId":"  ","names":{"a":" "}})").ok);
  EXPECT_EQ(only_request().body, "{}");
}

TEST_F(DealDeskCommands, SignedContractAndSigningEvents) {
  // The request id is "S/1". Its slash must be encoded as %2F, or it would split the id into two
  // path segments.
  const std::string route = "/v1/definitions/deals/rows/D1/contract/signature-requests/S%2F1/document";
  fake.on("GET", route).reply(200, R"({"data":{"html":""}})");
  // An empty document is still a document: `html` set to "" is returned as it is and not treated
  // as missing.
  EXPECT_EQ(call("read_signed_contract", R"({"id":"D1","requestId":"S/1"})").json, R"("")");
  // Null, absent and misplaced `html` all count as no document, and so does an empty response
  // body. In the third answer `html` sits beside `data`, where it is not picked up because `data`
  // is present.
  for (const char* answer : {R"({"data":{"html":null}})", R"({"data":{}})", R"({"html":"<p>","data":[]})", ""}) {
    fake.on("GET", route).reply(200, answer);
    EXPECT_EQ(call("read_signed_contract", R"({"id":"D1","requestId":"S/1"})").json,
              R"("the signed contract came back without its words")")
        << answer;
  }

  // Events are rebuilt and not copied: `event` is renamed `event_type`, an empty signer email and
  // the unknown `x` are left out, and the entry 7 is skipped because it is not an object.
  fake.on("GET", "/v1/definitions/deals/rows/C1/signing-events")
      .reply(200, R"({"data":[{"event":"viewed","signerEmail":"","x":1},7]})");
  EXPECT_EQ(call("list_contract_signing_events", R"({"contractId":"C1"})").json, R"([{"event_type":"viewed"}])");
  // A single object where a list belongs, or an empty response body, gives an empty list. The
  // signed contract command above answers with an error sentence in the same position.
  for (const char* answer : {R"({"data":{"event":"viewed"}})", ""}) {
    fake.on("GET", "/v1/definitions/deals/rows/C1/signing-events").reply(200, answer);
    EXPECT_EQ(call("list_contract_signing_events", R"({"contractId":"C1"})").json, "[]") << answer;
  }
}

TEST_F(DealDeskCommands, DocumentsAreRenderedAndRead) {
  const std::string paper =
      R"({"id":"P1","rowId":"D1","kind":"nda","templateId":"t","templateVersion":2,"title":"T","body":"b",)"
      R"("bodyFormat":"html","renderedBy":4,"renderedAt":"t1","extra":1})";
  // What the document looks like after decoding: `extra` is gone and the absent `substitutions`
  // has become an empty object.
  const std::string written =
      R"({"id":"P1","rowId":"D1","kind":"nda","templateId":"t","templateVersion":2,"title":"T","body":"b",)"
      R"("bodyFormat":"html","substitutions":{},"renderedBy":4,"renderedAt":"t1"})";
  fake.on("POST", "/v1/definitions/deals/rows/D1/contract/documents").reply(200, R"({"data":)" + paper + "}");
  EXPECT_EQ(call("render_deal_document",
                 R"({"id":"D1","kind":" nda ","templateId":" t ","terms":{"rate":" 1.2 ","blank":" "}})")
                .json,
            written);
  // `kind` and the term values are trimmed and the blank term is dropped, but `templateId` is sent
  // with its padding.
  EXPECT_EQ(only_request().body, R"({"kind":"nda","templateId":" t ","terms":{"rate":"1.2"}})");

  // The list arrives here as a bare array with no `data` wrapper, and it is still read.
  fake.on("GET", "/v1/definitions/deals/rows/D1/contract/documents").reply(200, "[" + paper + "]");
  EXPECT_EQ(call("list_deal_documents", R"({"id":"D1"})").json, "[" + written + "]");
}

TEST_F(DealDeskCommands, OffersAreGeneratedAndCompared) {
  // The reply is the number of offers created, not the offers themselves, so a list of three gives
  // 3.
  fake.on("POST", "/v1/definitions/deals/rows/D1/offers").reply(200, R"({"data":[1,2,3]})");
  EXPECT_EQ(call("generate_deal_offers", R"({"id":"D1","riskProfileId":" rp ","lenderName":" L ","productType":""})")
                .json,
            "3");
  // `riskProfileId` is trimmed and sent as `riskProfile`. The lender name keeps its spaces and the
  // empty product type is left out.
  EXPECT_EQ(only_request().body, R"({"lenderName":" L ","riskProfile":"rp"})");
  // Only a list directly under `data` is counted. An object that holds the offers one level down
  // gives 0, not 1 and not an error.
  fake.on("POST", "/v1/definitions/deals/rows/D1/offers").reply(200, R"({"data":{"offers":[1]}})");
  EXPECT_EQ(call("generate_deal_offers", R"({"id":"D1","riskProfileId":"rp"})").json, "0");

  // Comparison reads its rows from `data.offers`. The entry 7 is skipped and `count` covers what
  // remains. The lender cell holds JSON inside a string, from which the label " Acme " is taken
  // and trimmed. A funded amount of 0 is left out, and the text "true" does not count as a true
  // flag.
  fake.on("GET", "/v1/definitions/deals/rows/D1/offers")
      .reply(200, R"({"data":{"offers":[7,{"rowId":"r1","offer":"O-1","lender":"{\"id\":\"9\",\"label\":\" Acme \"}",)"
                  R"("fundedAmount":0,"factorRate":1.3,"isBestOffer":"true"}]}})");
  EXPECT_EQ(call("compare_deal_offers", R"({"id":"D1"})").json,
            R"({"count":1,"offers":[{"factor_rate":1.3,"id":"r1","is_best_offer":false,"lender_name":"Acme",)"
            R"("offer_number":"O-1"}]})");
  // Rows placed directly under `data` give an empty comparison with a count of 0.
  fake.on("GET", "/v1/definitions/deals/rows/D1/offers").reply(200, R"({"data":[{"rowId":"r1"}]})");
  EXPECT_EQ(call("compare_deal_offers", R"({"id":"D1"})").json, R"({"count":0,"offers":[]})");
}

// A definitions answer holding a single offers page. Doubled braces are literal braces to fmt; the
// lone pair inside `columns` is where the argument goes, as column objects joined by commas.
std::string offers_page(const std::string& columns) {
  return fmt::format(R"({{"data":[{{"id":"d-o","key":"offers","name":"Offers","icon":"","object":"","pack":"",)"
                     R"("templateKey":"","tagsEnabled":false,"position":0,"columns":[{}],"statuses":[],"views":[]}}]}})",
                     columns);
}

// `source` says which field a column holds and is what a command searches for. `id` is the key its
// cell is written or read under, so the tests give the two different values to catch a mix-up.
std::string column(const char* id, const char* source) {
  return fmt::format(R"({{"id":"{}","label":"L","kind":"text","source":"{}","position":0,"defaultEnabled":true,)"
                     R"("priority":0,"minWidth":0,"alignEnd":false}})", id, source);
}

TEST_F(DealDeskCommands, OfferEditsWriteFinancePackCells) {
  // Two columns share the source `crm:offer.term`. The first one listed, `c-t`, receives the value
  // and `c-t2` is left alone.
  fake.on("GET", "/v1/definitions")
      .reply(200, offers_page(column("c-f", "crm:offer.funded_amount") + "," + column("c-t", "crm:offer.term") + "," +
                              column("c-t2", "crm:offer.term") + "," + column("c-c", "crm:offer.conditions")));
  fake.on("PATCH", "/v1/definitions/offers/rows/O1").reply(200, R"({"data":{}})");
  const Answer saved =
      call("update_deal_offer", R"({"offerId":"O1","input":{"fundedAmount":25000,"termMonths":12,"conditions":["a","b"]}})");
  EXPECT_EQ(saved.json, "null");
  auto sent = fake.requests();
  // The page has to be fetched before the write, since only its columns tell which cell id each
  // field goes to.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/definitions");
  EXPECT_EQ(sent[1].method, "PATCH");
  // Cells are written as text: the amount 25000 becomes "25000.0", the whole number 12 stays "12",
  // and the conditions are joined with a comma and a space.
  EXPECT_EQ(sent[1].body, R"({"cells":{"c-c":"a, b","c-f":"25000.0","c-t":"12"}})");

  fake.clear_requests();
  // One field without a column stops the whole edit. The funded amount could have been written,
  // but the single request is the page lookup, so nothing is saved in part.
  EXPECT_EQ(call("update_deal_offer", R"({"offerId":"O1","input":{"buyRate":1.1,"fundedAmount":3}})").json,
            R"("The offers page has no crm:offer.buy_rate column.")");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[]})");
  // An empty string counts as a change to make, so this edit gets as far as the page lookup
  // instead of ending with "Nothing was changed."
  EXPECT_EQ(call("update_deal_offer", R"({"offerId":"O1","input":{"productType":""}})").json,
            R"("This workspace has no offers page to edit.")");
}

TEST_F(DealDeskCommands, FundingIsMergedFromTheLifecycle) {
  const std::string route = "/v1/definitions/deals/rows/D1/lifecycle";
  // History entries are merged in order and the first non-null value settles a field. The 0 in t1
  // keeps the later 5000 out and is written as null, while the null `bank_name` in t1 lets "B"
  // through from t2. `net_amount` is text and not a number, so it becomes null. The time of the
  // first entry, t1, fills `updated`, and the entry 7 is skipped.
  fake.on("GET", route)
      .reply(200, R"({"data":{"funding":{"status":"requested","history":[)"
                  R"({"createdAt":"t1","detail":{"funded_amount":0,"bank_name":null,"net_amount":"5"}},)"
                  R"({"createdAt":"t2","detail":{"funded_amount":5000,"bank_name":"B","fee_amount":12.5}},7]}}})");
  EXPECT_EQ(call("list_deal_funding", R"({"id":"D1"})").json,
            R"([{"id":"D1","fundingNumber":null,"status":"requested","fundedAmount":null,"buyoutAmount":null,)"
            R"("feeAmount":12.5,"netAmount":null,"fundingMethod":null,"bankName":"B","accountLast4":null,)"
            R"("wireReference":null,"achTraceNumber":null,"externalTransactionId":null,"batchId":null,)"
            R"("requestedAt":null,"approvedAt":null,"processedAt":null,"fundedAt":null,"updated":"t1","extra":{}}])");
  // A status of "none", a blank status and no funding block at all each mean that nothing is
  // funded yet, which is an empty list and not an error.
  for (const char* answer : {R"({"data":{"funding":{"status":"none"}}})", R"({"data":{}})", R"({"funding":{"status":""}})"}) {
    fake.on("GET", route).reply(200, answer);
    EXPECT_EQ(call("list_deal_funding", R"({"id":"D1"})").json, "[]") << answer;
  }

  // A blank id is answered here with null and no request, where the other deal commands refuse it
  // with a sentence.
  fake.clear_requests();
  EXPECT_EQ(call("get_deal_servicing_summary", R"({"id":""})").json, "null");
  EXPECT_TRUE(fake.requests().empty());
}

// The counterpart of `offers_page` for the deals page: the argument fills `statuses`, and
// `columns` stays empty.
std::string deals_page(const std::string& statuses) {
  return fmt::format(R"({{"data":[{{"id":"d-d","key":"deals","name":"Deals","icon":"","object":"","pack":"",)"
                     R"("templateKey":"","tagsEnabled":false,"position":0,"columns":[],"statuses":[{}],"views":[]}}]}})",
                     statuses);
}

TEST_F(DealDeskCommands, StatusDefinitionsAreCreatedAndChanged) {
  fake.on("GET", "/v1/definitions")
      .reply(200, deals_page(R"({"id":"s-9","value":"won","label":"Won","tone":"success","groupLabel":"outcome",)"
                             R"("isTerminal":true,"position":3})"));
  fake.on("POST", "/v1/definitions/deals/statuses")
      .reply(200, R"({"data":{"id":"s-10","value":"docs_needed","label":"Docs needed","tone":"brand",)"
                  R"("groupLabel":"stips","isTerminal":false,"position":4,"extra":1}})");
  // A blank `value` means a new status, whose value is made from the label: "Docs needed" becomes
  // `docs_needed`. The colour is sent as a tone name and the stage, trimmed, as `groupLabel`.
  // `is_active` does not reach the create body, and the reply shows `isActive` as true because the
  // answer carries no such field.
  EXPECT_EQ(call("save_deal_status_def", R"({"value":"  ","input":{"label":"Docs needed","color":"#3B82F6 ",)"
                                         R"("stage":" stips","is_active":false}})")
                .json,
            R"({"id":"s-10","value":"docs_needed","label":"Docs needed","tone":"brand","groupLabel":"stips",)"
            R"("isTerminal":false,"position":4,"isActive":true})");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body,
            R"({"groupLabel":"stips","isTerminal":false,"label":"Docs needed","tone":"brand","value":"docs_needed"})");

  // A change is addressed by the status id, which is found by looking up the trimmed value "won"
  // on the page and taking its `s-9`. Only the field that was given is sent, so the label, tone
  // and band are left as they are.
  fake.clear_requests();
  fake.on("PATCH", "/v1/definitions/deals/statuses/s-9").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("save_deal_status_def", R"({"value":" won ","input":{"is_active":false}})").json, "null");
  sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"isActive":false})");

  struct Case {
    const char* payload;
    const char* error;
  };
  // These refusals come after the page has been read, which is why one request is expected and not
  // none. In the last row the label consists of accented letters alone, which cannot be turned
  // into a status value.
  const Case refused_after_listing[] = {
      {R"({"value":"w on","input":{"label":"x"}})", "That is not a status value this page could have."},
      {R"({"value":"lost","input":{"label":"x"}})", "That status is not on this page."},
      {R"({"input":{"color":"#fff"}})", "A new status needs its label."},
      {R"({"input":{"label":"\u00e9\u00e8"}})", "That is not a status value this page could have."},
  };
  for (const auto& c : refused_after_listing) {
    fake.clear_requests();
    EXPECT_EQ(call("save_deal_status_def", c.payload).json, json::write(Json(c.error))) << c.payload;
    EXPECT_EQ(fake.requests().size(), 1u) << c.payload;
  }
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[]})");
  EXPECT_EQ(call("save_deal_status_def", R"({"input":{"label":"New"}})").json,
            R"("This workspace has no deals page yet.")");
}

TEST_F(DealDeskCommands, MerchantInvitationsAndLinkedLeads) {
  const std::string invitations = "/v1/definitions/deals/rows/D1/merchant-invitations";
  fake.on("POST", invitations).reply(200, R"({"data":{"inviteUrl":" https://x/i "}})");
  // The address is trimmed before sending, but the link is handed back exactly as received, spaces
  // included. `baseUrl` and `name` are sent even when empty.
  EXPECT_EQ(call("invite_deal_merchant", R"({"id":"D1","email":"  a@b.c "})").json, R"(" https://x/i ")");
  EXPECT_EQ(only_request().body, R"({"baseUrl":"","email":"a@b.c","name":""})");
  const std::string no_link =
      R"("The invitation was created but the service answered no link for it. Invite again, and tell support if )"
      R"(it keeps happening.")";
  // A blank link counts as no link, and a link beside `data` is not used when `data` is present.
  // The invitation may exist by then, so the reply says that it was created instead of reporting a
  // plain failure.
  for (const char* answer : {R"({"data":[],"inviteUrl":"https://x"})", R"({"inviteUrl":" "})", R"({"data":{}})", ""}) {
    fake.on("POST", invitations).reply(200, answer);
    EXPECT_EQ(call("invite_deal_merchant", R"({"id":"D1","email":"a@b.c","name":"N"})").json, no_link) << answer;
  }

  fake.on("GET", invitations).reply(200, R"({"data":[{"id":"i1","email":"a@b.c","status":"accepted"}]})");
  const Answer access = call("list_deal_merchant_access", R"({"id":"D1"})");
  // The service's "accepted" is shown as "active". Looking for that one pair keeps the check
  // independent of the other fields in the reply.
  EXPECT_NE(access.json.find(R"("status":"active")"), std::string::npos) << access.json;
  fake.on("GET", invitations).reply(200, R"([{"id":"i1"}])");
  EXPECT_EQ(call("list_deal_merchant_access", R"({"id":"D1"})").json, "[]");

  fake.clear_requests();
  fake.on("GET", "/v1/definitions/deals/rows/D1/relationships").reply(200, R"({"data":{"lead":null}})");
  // The padded id still reaches the D1 route, so it is trimmed first. With no lead linked the
  // answer is already known, and the leads page is not fetched.
  EXPECT_EQ(call("list_deal_linked_leads", R"({"id":" D1 "})").json, "[]");
  EXPECT_EQ(fake.requests().size(), 1u);

  // Lead cells are keyed by column id, so the leads page is needed to tell which one is the
  // business name and which the email. `c-x` has no column there and is ignored. The name is
  // trimmed, and the lead has no status or phone cell, so those come back as "new" and "".
  fake.on("GET", "/v1/definitions/deals/rows/D1/relationships")
      .reply(200, R"({"data":{"lead":{"row":{"id":"L7","cells":{"c-b":" Acme ","c-e":"a@b.c","c-x":"y"}}}}})");
  fake.on("GET", "/v1/definitions")
      .reply(200, fmt::format(R"({{"data":[{{"id":"d-l","key":"leads","name":"Leads","icon":"","object":"","pack":"",)"
                              R"("templateKey":"","tagsEnabled":false,"position":0,"columns":[{},{}],"statuses":[],)"
                              R"("views":[]}}]}})",
                              column("c-b", "crm:lead.business"), column("c-e", "crm:lead.email")));
  EXPECT_EQ(call("list_deal_linked_leads", R"({"id":"D1"})").json,
            R"([{"id":"L7","name":"Acme","status":"new","email":"a@b.c","phone":""}])");

  // Once a lead is present the leads page becomes necessary, and a workspace without one gets a
  // sentence and not an empty list.
  fake.on("GET", "/v1/definitions/deals/rows/D1/relationships").reply(200, R"({"data":{"lead":{"id":"x"}}})");
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[]})");
  EXPECT_EQ(call("list_deal_linked_leads", R"({"id":"D1"})").json, R"("This workspace has no leads page yet.")");
}

TEST_F(DealDeskCommands, BadInputGetsOneReply) {
  std::string deep = "1";
  // Each pass adds one pair of brackets, giving a list nested 10000 levels deep. The commands have
  // to answer it with an ordinary failed reply, not run out of stack while reading or freeing it.
  for (int i = 0; i < 10000; ++i) deep = "[" + deep + "]";
  const Answer contract = call("create_deal_contract", R"({"id":"D1","signingMethod":"manual","signers":)" + deep + "}");
  EXPECT_FALSE(contract.ok);
  // Gives the call an answer in case its request does go out. Null cannot be read as a signing
  // record, so the call is not `ok` whether the nesting is refused beforehand or sent on.
  fake.on("POST", "/v1/documents/doc/signing").reply(200, R"({"data":null})");
  const Answer signature = call("request_document_signature", R"({"documentId":"doc","sequential":true,)"
                                                             R"("includeWorkspaceSigner":true,"signers":)" +
                                                                 deep + "}");
  EXPECT_FALSE(signature.ok);
  // This number is 2 to the power 64, one more than an unsigned 64-bit integer can hold. Only the
  // start of the sentence is compared, which ties the test to the argument's name and not to the
  // parser's wording.
  EXPECT_TRUE(call("deal_offer_action", R"({"offerId":"O1","action":"counter","counterTermDays":18446744073709551616})")
                  .json.starts_with(R"("invalid args `counterTermDays`)"));
}

}  // namespace
}  // namespace vantrel::features::deal_desk
