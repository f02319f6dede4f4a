/*
 * Pins how platform JSON becomes threads, messages and participants, and how their fields are
 * written back out. The readers do not fail on odd input: a value of the wrong kind falls back to
 * the default for its key. The word tables and field readers those rules rest on are checked
 * separately at the end.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "features/threads/threads.hpp"
#include "support/literals.hpp"

namespace vantrel::features::threads {
namespace {

using json::nonempty_str_field;
using json::str_field_or_empty;
using records::to_text;

using vantrel::testing::parsed;

TEST(ThreadReaders, FillEveryKeyByItsRule) {
  // Remembered definitions outlive a single test, so they are cleared here and again at the end to
  // keep the tests independent of their order.
  forget_thread_definitions();
  // An empty subject gives way to recordName, and with no count sent, participantCount is the
  // length of the participants list, here 2.
  const Thread t = thread_from_json(parsed(
      R"({"id":"t1","definitionKey":"deals","rowId":"42","subject":"","recordName":"Acme","participants":[1,2],"unread":3})"));
  EXPECT_EQ(to_text(t),
            R"({"id":"t1","threadType":"facility","entityType":"facility","entityId":"42","subject":"Acme","status":"",)"
            R"("createdById":"","createdByType":"user","messageCount":0,"participantCount":2,"lastMessageAt":null,)"
            R"("resolvedAt":null,"archivedAt":null,"createdAt":null,"updatedAt":null,"unread":3})");

  struct Case {
    const char* object;
    const char* expected;  // the reader's result, written
  };
  // Thread and row ids must be text, so 7 and 42 read as empty, while createdBy also takes a
  // positive integer. Counts must be integers that fit a signed 64-bit value: 2.0 and
  // 9223372036854775808, one past the maximum, both give 0. The closing brace after unread also
  // fixes it as the last key.
  const Case threads[] = {
      {R"({"id":7,"rowId":42,"definitionKey":"boards"})", R"("id":"","threadType":"boards","entityType":"boards","entityId":"")"},
      {R"({"createdBy":17})", R"("createdById":"17")"},
      {R"({"createdBy":-3})", R"("createdById":"")"},
      {R"({"createdBy":0})", R"("createdById":"")"},
      {R"({"messageCount":2.0})", R"("messageCount":0)"},
      {R"({"messageCount":9223372036854775808})", R"("messageCount":0)"},
      {R"({"messageCount":5})", R"("messageCount":5)"},
      {R"({"unread":true})", R"("unread":0})"},
      {R"({"lastMessageAt":""})", R"("lastMessageAt":null)"},
      {R"({"participants":{}})", R"("participantCount":0)"},
  };
  for (const auto& c : threads)
    EXPECT_NE(to_text(thread_from_json(parsed(c.object))).find(c.expected), std::string::npos) << c.object;

  // Being edited depends on editedAt being present and not null, while its value is blanked
  // separately. An empty text therefore gives isEdited true with a null time.
  EXPECT_NE(to_text(thread_message_from_json(parsed(R"({"id":"m1","editedAt":""})"))).find(R"("isEdited":true,"editedAt":null)"),
            std::string::npos);
  EXPECT_NE(to_text(thread_message_from_json(parsed(R"({"editedAt":null})"))).find(R"("isEdited":false,"editedAt":null)"),
            std::string::npos);
  EXPECT_NE(to_text(thread_message_from_json(parsed(R"({"pinned":"yes"})"))).find(R"("senderId":null)"),
            std::string::npos);
  // A null value yields a complete message of defaults. It counts as internal unless the platform
  // says otherwise.
  EXPECT_EQ(to_text(thread_message_from_json(Json())),
            R"({"id":"","threadId":"","senderType":"user","senderId":null,"senderName":"","body":"","bodyType":"text",)"
            R"("subject":"","isInternal":true,"isPinned":false,"parentMessageId":null,"isEdited":false,"editedAt":null,"createdAt":null})");

  // The participant id joins thread and user as t1:9. Only the exact word owner may manage
  // participants, so Owner may not. Muting must be a real boolean to turn the preference to none;
  // the text "true" below leaves it at all.
  EXPECT_EQ(to_text(thread_participant_from_json("t1", parsed(R"({"userId":9,"role":"Owner","isMuted":true})"))),
            R"({"id":"t1:9","threadId":"t1","userId":"9","name":"","agentId":null,"role":"Owner","canWrite":true,)"
            R"("canSeeInternal":true,"canManageParticipants":false,"joinedAt":null,"lastReadAt":null,)"
            R"("lastReadMessageId":null,"isMuted":true,"notificationPreference":"none"})");
  const ThreadParticipant owner = thread_participant_from_json("t1", parsed(R"({"role":"owner","isMuted":"true"})"));
  EXPECT_EQ(owner.id, "t1:");
  EXPECT_TRUE(owner.canManageParticipants);
  EXPECT_EQ(owner.notificationPreference, "all");

  EXPECT_TRUE(threads_from_answer(parsed(R"({"id":"t1"})")).empty());
  // An entry that is no object is kept as a thread of defaults, so the length matches the list
  // sent.
  EXPECT_EQ(threads_from_answer(parsed(R"([{"id":"a"},3])")).size(), 2u);
  forget_thread_definitions();
}

TEST(ThreadReaders, WordTables) {
  // Words without an entry come back unchanged, and case counts: Deals is not deals.
  EXPECT_EQ(entity_type_for_definition("deals"), "facility");
  EXPECT_EQ(entity_type_for_definition("merchants"), "merchant");
  EXPECT_EQ(entity_type_for_definition(""), "");
  EXPECT_EQ(entity_type_for_definition("Deals"), "Deals");
  // This direction trims first, also for words it does not know. Several words may share a key, so
  // the two tables are not exact inverses: counterparty leads to merchants, which leads back to
  // merchant.
  EXPECT_EQ(definition_key_for_entity(" counterparty "), "merchants");
  EXPECT_EQ(definition_key_for_entity("facility"), "deals");
  EXPECT_EQ(definition_key_for_entity("Deal"), "Deal");
  EXPECT_EQ(definition_key_for_entity(" boards "), "boards");
}

TEST(ThreadReaders, FieldReaders) {
  // The value of big is 2^64 - 1, an integer too large for a signed 64-bit id, so it reads as
  // empty just like zero, a fraction, a boolean and a missing key.
  const Json v = parsed(R"({"s":"x","e":"","n":12,"z":0,"f":1.5,"b":true,"big":18446744073709551615})");
  EXPECT_EQ(str_field_or_empty(v, "s"), "x");
  EXPECT_EQ(str_field_or_empty(v, "n"), "");
  EXPECT_EQ(str_field_or_empty(parsed("[1]"), "s"), "");
  EXPECT_EQ(nonempty_str_field(v, "e"), std::nullopt);
  EXPECT_EQ(nonempty_str_field(v, "s"), "x");
  EXPECT_EQ(field_id_text(v, "n"), "12");
  EXPECT_EQ(field_id_text(v, "s"), "x");
  for (const char* key : {"z", "f", "b", "big", "missing"}) EXPECT_EQ(field_id_text(v, key), "") << key;
}

}  // namespace
}  // namespace vantrel::features::threads
