/*
 * Checks the mail commands through a fake server: contacts of a record, imports for a connected
 * account, signatures and senders. Each test registers canned answers, issues commands through
 * call and looks at the reply, and some also compare the body that was sent. Much of it pins how
 * loose server answers are read: which shapes give an empty list, which give defaults and which
 * give an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "../threads/threads_fixture.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::threads::testing {
namespace {

using Mail = ThreadsTest;

// For sms and email the medium decides the field, even against the look of the value, so a@b under
// sms is a phone. For the other two entries the @ sign decides: the fax one becomes an email, and
// 123 with no medium a phone.
TEST_F(Mail, ARecordsContactsAreSortedIntoPhonesAndAddresses) {
  // The record path uses the definition's id, not its key, so the space in it must appear as %20.
  // Both lead and leads find this entry.
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[{"id":"d 1","key":"leads"}]})");
  fake.on("GET", "/v1/comms/records/d%201/r%2F1/contacts")
      .reply(200, R"({"contacts":[{"medium":"sms","contact_identifier":"a@b","contact_name":"A"},)"
                  R"({"medium":"email","contact_identifier":"555"},)"
                  R"({"medium":"fax","contact_identifier":"x@y","contact_role":"cfo"},)"
                  R"({"medium":"","contact_identifier":"123"}]})");
  const Answer answer = call("list_comms_contacts", R"({"entity":"lead","id":"r/1"})");
  EXPECT_EQ(answer.json, R"([{"role":"","name":"A","email":"","phone":"a@b","label":"sms"},)"
                         R"({"role":"","name":"","email":"555","phone":"","label":"email"},)"
                         R"({"role":"cfo","name":"","email":"x@y","phone":"","label":"fax"},)"
                         R"({"role":"","name":"","email":"","phone":"123","label":""}])");
  // An absent name reads as empty, but an explicit null makes the whole list unreadable.
  fake.on("GET", "/v1/comms/records/d%201/2/contacts").reply(200, R"({"contacts":[{"contact_name":null}]})");
  EXPECT_TRUE(call("list_comms_contacts", R"({"entity":"leads","id":"2"})")
                  .json.starts_with(R"("The contacts came back in a shape this app does not know: )"));
  // A bare array has no contacts key, so it reads as an empty list instead of an error.
  fake.on("GET", "/v1/comms/records/d%201/3/contacts").reply(200, R"([1,2])");
  EXPECT_EQ(call("list_comms_contacts", R"({"entity":"leads","id":"3"})").json, "[]");
}

TEST_F(Mail, ContactAndAliasImports) {
  const std::string state =
      R"({"connectionId":"a b","status":"done","seen":3,"created":2,"updated":1,"truncated":false,"error":""})";
  // One answer is wrapped in data and the other is bare; both must be read alike.
  fake.on("GET", "/v1/comms/connections/a%20b/contacts").reply(200, R"({"data":)" + state + "}");
  fake.on("POST", "/v1/comms/connections/a%20b/contacts/import").reply(200, state);
  const std::string written =
      R"({"connectionId":"a b","status":"done","seen":3,"created":2,"updated":1,"truncated":false,"error":"","lastRunAt":null})";
  EXPECT_EQ(call("connection_contact_import", R"({"connectionId":" a b "})").json, written);
  EXPECT_EQ(call("import_connection_contacts", R"({"connectionId":"a b"})").json, written);
  EXPECT_EQ(fake.requests().back().body, "{}");

  fake.on("GET", "/v1/comms/connections/c%3A1/contacts").reply(200, R"({"data":{"error":null}})");
  EXPECT_TRUE(call("connection_contact_import", R"({"connectionId":"c:1"})")
                  .json.starts_with(R"("The contact import's answer could not be read: )"));

  // Counts that are not whole non-negative numbers, here -1 and 2.5, become 0, as does the missing
  // signatures count. Malformed entries stay in the lists as blanks.
  fake.on("POST", "/v1/comms/connections/c1/aliases/import")
      .reply(200, R"({"data":{"added":-1,"removed":2.5,"skipped":["x",{"address":"a@x","reason":"dup"}],)"
                  R"("aliases":[{"id":"1","address":"a@x","display_name":"A","imported_at":"t"},7]}})");
  EXPECT_EQ(call("import_connection_aliases", R"({"connectionId":"c1"})").json,
            R"({"aliases":[{"id":"1","address":"a@x","displayName":"A","importedAt":"t"},)"
            R"({"id":"","address":"","displayName":"","importedAt":""}],"added":0,"removed":0,"signatures":0,)"
            R"("skipped":[{"address":"","reason":""},{"address":"a@x","reason":"dup"}]})");

  // Aliases are read from under data, so a bare array gives an empty list.
  fake.on("GET", "/v1/comms/connections/c1/aliases").reply(200, R"([{"id":"1"}])");
  EXPECT_EQ(call("connection_aliases", R"({"connectionId":"c1"})").json, "[]");
  // The key read from the server is display_name; displayName is ignored and the field stays
  // empty.
  fake.on("GET", "/v1/comms/connections/c2/aliases").reply(200, R"({"data":[{"id":"1","displayName":"no"}]})");
  EXPECT_EQ(call("connection_aliases", R"({"connectionId":"c2"})").json,
            R"([{"id":"1","address":"","displayName":"","importedAt":""}])");
}

TEST_F(Mail, TheLongImportWaitsLongerThanAnOrdinaryRequest) {
  // The answer is held back 21 seconds, so the call succeeds only if its time limit is longer than
  // that.
  fake.on("POST", "/v1/comms/connections/c1/contacts/import")
      .reply(200, R"({"connectionId":"c1","status":"done","seen":0,"created":0,"updated":0,"truncated":false,"error":""})")
      .delay(std::chrono::seconds(21));
  EXPECT_TRUE(call("import_connection_contacts", R"({"connectionId":"c1"})").ok);
}

TEST_F(Mail, Signatures) {
  fake.on("PUT", "/v1/preferences/setting:email_signature").reply(200, R"({"data":{"value":"x"}})");
  // The limit is counted on the signature as a JSON string: 61438 letters plus two quotes make
  // 61440 bytes, exactly 60 * 1024.
  const std::string fits(61'438, 'a');
  EXPECT_EQ(call("save_global_email_signature", R"({"signature":")" + fits + R"("})").json, "null");
  EXPECT_EQ(fake.requests().back().body, R"({"value":")" + fits + R"("})");
  // The line break is one character but two bytes once escaped, so 61437 + 2 + 2 quotes gives
  // 61441, one byte over.
  std::string with_break(61'437, 'a');
  EXPECT_FALSE(call("save_global_email_signature", R"({"signature":")" + with_break + R"(\n"})").ok);

  // A 404 is read as having no signature, not as a failure.
  fake.on("GET", "/v1/preferences/setting:email_signature").reply(404, R"({"message":"none"})");
  EXPECT_EQ(call("global_email_signature").json, "null");

  fake.on("PUT", "/v1/comms/signatures").reply(200, R"({"data":{"id":"s1","senderEmail":"a@x","applyToReplies":null}})");
  fake.clear_requests();
  // The reply reflects the server's answer: signatureHtml is empty although one was sent, and the
  // two flags become true when null or absent.
  EXPECT_EQ(call("save_email_signature", R"({"senderEmail":" a@x ","signatureHtml":"<b>"})").json,
            R"({"id":"s1","senderEmail":"a@x","displayName":"","signatureHtml":"","source":"","applyToNew":true,"applyToReplies":true})");
  EXPECT_EQ(fake.requests().back().body,
            R"({"applyToNew":true,"applyToReplies":true,"displayName":"","senderEmail":"a@x","signatureHtml":"<b>"})");

  // Lengths at their limits: addresses and names in code points, the signature in bytes.
  const auto save = [&](const std::string& sender, const std::string& name, const std::string& html) {
    return call("save_email_signature", R"({"senderEmail":")" + sender + R"(","displayName":")" + name +
                                            R"(","signatureHtml":")" + html + R"("})");
  };
  std::string long_sender;
  // Two bytes each in UTF-8, so 320 of them take 640 bytes; a byte count would refuse the save
  // below.
  for (int i = 0; i < 320; ++i) long_sender += "é";
  std::string long_name;
  for (int i = 0; i < 255; ++i) long_name += "é";
  EXPECT_TRUE(save(" " + long_sender + " ", long_name, std::string(204'800, 'x')).ok);

  fake.on("DELETE", "/v1/comms/signatures/s%201").reply(204, "");
  EXPECT_EQ(call("delete_email_signature", R"({"id":" s 1 "})").json, "null");

  fake.on("GET", "/v1/comms/signatures").reply(200, R"([{"id":"s1"}])");
  EXPECT_EQ(call("list_email_signatures").json, "[]");

  // Each string is one past its limit. They are named because the table keeps pointers from c_str,
  // which must stay valid until the helper has run. The space ending too_long_html counts, so the
  // signature is not trimmed.
  const std::string too_long_global = R"({"signature":")" + std::string(61'439, 'a') + R"("})";
  const std::string too_long_sender = R"({"signatureHtml":"","senderEmail":")" + long_sender + R"(e"})";
  const std::string too_long_name = R"({"signatureHtml":"","senderEmail":"a","displayName":")" + long_name + R"(e"})";
  const std::string too_long_html = R"({"senderEmail":"a","signatureHtml":")" + std::string(204'800, 'x') + R"( "})";
  const vantrel::testing::Refusal cases[] = {
      {"save_global_email_signature", too_long_global.c_str(), "The signature is too long to save (60KB at most)."},
      {"save_email_signature", too_long_sender.c_str(), "The sending address must be 1–320 characters."},
      {"save_email_signature", R"({"signatureHtml":"","senderEmail":"  "})",
       "The sending address must be 1–320 characters."},
      {"save_email_signature", too_long_name.c_str(), "The display name is capped at 255 characters."},
      {"save_email_signature", too_long_html.c_str(), "The signature is capped at 200KB."},
      {"delete_email_signature", R"({"id":"  "})", "Say which signature to delete."},
      {"connection_aliases", R"({"connectionId":"  "})", "Say which connected account."},
      {"import_connection_contacts", R"({"connectionId":"\t"})", "Say which connected account."},
  };
  fake.clear_requests();
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

TEST_F(Mail, SendersAreTheMailboxesWithAnAddress) {
  // The entry without an address is dropped. Absent flags take defaults: not the default sender,
  // but active and with replies tracked.
  fake.on("GET", "/v1/mailboxes")
      .reply(200, R"({"data":[{"provider":"google"},{"address":"b@x","provider":"google"},{"address":"c@x"}]})");
  EXPECT_EQ(call("list_email_senders").json,
            R"([{"email":"b@x","provider":"google","isDefault":false,"isActive":true,"repliesTracked":true},)"
            R"({"email":"c@x","provider":"","isDefault":false,"isActive":true,"repliesTracked":true}])");
}

}  // namespace
}  // namespace vantrel::features::threads::testing
