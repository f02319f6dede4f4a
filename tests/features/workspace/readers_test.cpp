/*
 * Checks the functions that turn parsed platform JSON into workspace records, with no server
 * involved. Each test parses a JSON literal, passes it to one reader and compares either a few
 * fields or the whole record written by `to_text`, which pins member order, nulls and defaults at
 * once. Readers that can refuse have their message compared too. The others give a default, an
 * empty list or no value when the input has the wrong shape.
 */
#include "features/workspace/readers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/integers.hpp"
#include "core/json/reader.hpp"
#include "records/engine.hpp"
#include "support/literals.hpp"

namespace vantrel::features::workspace::testing {
namespace {

using vantrel::testing::parsed;

// Provider names match exactly: a capital letter or a trailing blank is refused. The message
// repeats the input untouched, which is why `outlook ` leaves two blanks in the sentence.
TEST(Readers, MailboxesAndSenders) {
  EXPECT_EQ(mailbox_provider("Outlook").error().message, "Outlook is not a mailbox this app connects.");
  EXPECT_EQ(mailbox_provider("outlook ").error().message, "outlook  is not a mailbox this app connects.");
  EXPECT_EQ(mailbox_provider("gmail").value(), "google");
  EXPECT_EQ(mailbox_provider("outlook").value(), "microsoft");

  // The text `x` is not an object and must be stepped over, not end the search. Both later entries
  // match once case is ignored, so `n` tells which one came back.
  const Json answer = parsed(R"({"data":["x",{"address":"ann@X.COM","provider":"Google","n":1},)"
                             R"({"address":"ann@x.com","provider":"google","n":2}]})");
  // The wanted address is trimmed and compared without case, and the first match wins, so `n` is
  // 1.
  auto found = find_mailbox(answer, "google", " ANN@x.com ");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["n"], 1);
  // The bare array holds a matching entry but has no `data` member, so nothing is found.
  EXPECT_FALSE(find_mailbox(parsed(R"([{"address":"ann@x.com","provider":"google"}])"), "google", "ann@x.com"));
  EXPECT_FALSE(find_mailbox(answer, "microsoft", "ann@x.com"));

  // An empty `last_synced_at` counts as absent, so `updatedAt` falls back to `created_at`. The
  // text "yes" in `watching` is not a boolean and turns no flag on.
  const Json box = parsed(R"({"address":"a@x","provider":"google","watching":"yes","last_synced_at":"","created_at":"c"})");
  EXPECT_EQ(records::to_text(mailbox_from_json(box)),
            R"({"email":"a@x","provider":"google","mine":false,"hasRefreshToken":false,"expiresAt":"","updatedAt":"c"})");
  EXPECT_EQ(records::to_text(mailbox_watch_state(parsed(R"({"data":[{"address":"a@x","provider":"google",)"
                                                         R"("watching":true,"last_synced_at":"s"}]})"),
                                                  "google", "a@x")),
            R"({"exists":true,"active":true,"expired":false,"expiresAt":"","updatedAt":"s","processingMode":""})");
  // The second argument decides `isDefault`: 0 gives true, 1 gives false.
  EXPECT_EQ(records::to_text(email_sender_from_mailbox(parsed(R"({"address":"a@x"})"), 0)),
            R"({"email":"a@x","provider":"","isDefault":true,"isActive":true,"repliesTracked":true})");
  EXPECT_FALSE(email_sender_from_mailbox(parsed(R"({"address":"a@x"})"), 1).isDefault);
  // Only a JSON false switches a flag off. The number 0 is not a boolean, so `applyToNew` keeps
  // its default of true.
  const EmailSignature signature = email_signature_from_json(parsed(R"({"applyToNew":0,"applyToReplies":false})"));
  EXPECT_TRUE(signature.applyToNew);
  EXPECT_FALSE(signature.applyToReplies);
}

TEST(Readers, MembersDealsZoomAndNumbers) {
  // A row needs its account id, so the second element is dropped. Text is trimmed before it is
  // judged: the blank display name counts as empty and the email takes its place.
  const auto rows = agent_directory_rows(
      parsed(R"({"data":[{"accountId":" a1 ","displayName":"  ","email":" m@x ","role":"admin"},{"email":"x"}]})"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(records::to_text(rows[0]), R"({"id":"a1","name":"m@x","email":"m@x","role":"admin"})");

  struct DealCase {
    const char* element;
    std::optional<int64_t> id;
  };
  // An id may be a JSON integer or text holding one, with blanks around it and one sign. 2.0 is
  // refused although it is whole, and 9223372036854775808 is one past the largest int64_t.
  const DealCase deals[] = {
      {R"({"dealId":" -7 "})", -7}, {R"({"dealId":12})", 12},     {R"({"dealId":"+3"})", 3},
      {R"({"dealId":"1.5"})", {}},  {R"({"dealId":2.0})", {}},    {R"({"dealId":""})", {}},
      {R"({"dealId":"9223372036854775808"})", {}},                {R"({"dealId":"-"})", {}},
      {R"({"dealId":"+-1"})", {}},  {R"([1])", {}},               {R"({"dealId":null})", {}},
  };
  for (const auto& c : deals) EXPECT_EQ(deal_id_of(parsed(c.element)), c.id) << c.element;

  // The numeric id is not text and reads as empty, an empty extension becomes null, and the
  // member's email stands in for the missing name.
  EXPECT_EQ(records::to_text(zoom_user_from_json(parsed(R"({"id":5,"memberEmail":"m@x","extension":""})"))),
            R"({"zoom_user_id":"","zoom_user_name":"","zoom_user_email":"","extension_number":null,)"
            R"("mapped_user_name":"m@x","mapped_user_email":"m@x","mapping_enabled":true})");
  EXPECT_FALSE(zoom_user_from_json(parsed("[]")).mapping_enabled);

  // Numbers are compared untrimmed, and an empty number is not primary even when the primary is
  // empty too.
  EXPECT_FALSE(service_number_from_json(parsed(R"({"number":"+1 "})"), "+1").isPrimary);
  EXPECT_TRUE(service_number_from_json(parsed(R"({"number":"+1"})"), "+1").isPrimary);
  EXPECT_FALSE(service_number_from_json(parsed(R"({"number":""})"), "").isPrimary);
  EXPECT_EQ(records::to_text(service_number_from_json(parsed(R"({"zoomNumberId":"z","kind":"","status":"ok"})"), "")),
            R"({"id":"z","number":"","label":"","kind":null,"assignedTo":null,"status":"ok","isPrimary":false})");

  EXPECT_TRUE(is_call_or_sms("sms"));
  for (const char* medium : {"Call", "SMS", "", "sms "}) EXPECT_FALSE(is_call_or_sms(medium)) << medium;
}

TEST(Readers, ContactImportAndAliases) {
  EXPECT_EQ(require_connection_id(" \t").error().message, "Say which connected account.");
  EXPECT_EQ(require_connection_id(" c1 ").value(), "c1");

  const std::string base = R"("connectionId":"c","status":"done","created":0,"updated":0,"truncated":false)";
  struct Case {
    std::string answer;
    const char* error;  // nullptr: read
  };
  // The record is read from `data` or, without one, from the whole answer. `error` must be present
  // as text, so null is refused while empty text reads.
  const Case cases[] = {
      {R"({"data":{"seen":3.0,"error":"",)" + base + "}}",
       "The contact import's answer could not be read: invalid type: floating point `3.0`, expected u64"},
      {R"({"data":{"seen":3,"error":"",)" + base + "}}", nullptr},
      {R"({"seen":3,"error":"",)" + base + "}", nullptr},
      {R"({"data":{"seen":3,)" + base + "}}", "The contact import's answer could not be read: missing field `error`"},
      {R"({"data":{"seen":3,"error":null,)" + base + "}}", "The contact import's answer could not be read: invalid type: null"},
      {R"({"data":null})", nullptr},
  };
  for (const auto& c : cases) {
    auto read = read_contact_import(parsed(c.answer.c_str()));
    if (!c.error) {
      // This answer must fail, but its message is not pinned. It shares the nullptr marker with
      // the cases that read, so its text tells it apart.
      if (c.answer == R"({"data":null})") {
        EXPECT_FALSE(read.has_value());
      } else {
        ASSERT_TRUE(read.has_value()) << c.answer << ": " << read.error().message;
        EXPECT_EQ(records::to_text(*read).find(R"("lastRunAt":null)") != std::string::npos, true);
      }
    } else {
      ASSERT_FALSE(read.has_value()) << c.answer;
      EXPECT_EQ(read.error().message.rfind(c.error, 0), 0u) << read.error().message;
    }
  }

  // An element that is not an object still yields a record with empty members, so the list keeps
  // its length. `display_name` wins over `displayName`.
  const auto aliases = string_list_from_json(parsed(R"([7,{"id":"a","display_name":"D","displayName":"x"}])"));
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(records::to_text(aliases[0]), R"({"id":"","address":"","displayName":"","importedAt":""})");
  EXPECT_EQ(aliases[1].displayName, "D");
  EXPECT_TRUE(string_list_from_json(std::nullopt).empty());
  EXPECT_TRUE(string_list_from_json(parsed("{}")).empty());
}

// The way a number is written matters, not just its value: 1e2 equals 100 and is still refused.
// 18446744073709551615 fits only an unsigned 64-bit integer, so it is refused as well.
TEST(Readers, ExactIntegers) {
  EXPECT_EQ(json::exact_i64(parsed("3")), 3);
  EXPECT_FALSE(json::exact_i64(parsed("3.0")));
  EXPECT_FALSE(json::exact_i64(parsed("1e2")));
  EXPECT_FALSE(json::exact_i64(parsed("18446744073709551615")));
  EXPECT_EQ(json::exact_i64(parsed("-9223372036854775808")), INT64_MIN);
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
