/*
 * Pins the exact JSON text of the conversation page types and of a service number list, key order
 * included, without a fake platform.
 */
#include "features/conversations/pages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "features/workspace/readers.hpp"

namespace vantrel::features::conversations {
namespace {

using records::to_text;

TEST(ConversationPages, WriteEveryKeyInOrder) {
  EXPECT_EQ(to_text(ConversationPage{}), R"({"conversations":[],"channelTotal":0,"hasNext":false})");
  // A negative total is written as it stands; the writer does not clamp it.
  EXPECT_EQ(to_text(ConversationPage{{}, -4, true}), R"({"conversations":[],"channelTotal":-4,"hasNext":true})");
  EXPECT_EQ(to_text(EntityThreads{}), R"({"channelId":null,"conversations":[]})");
  // Empty optional fields appear as null rather than being left out.
  EXPECT_EQ(
      to_text(std::vector<workspace::ServiceNumber>{{"1", "+15550100", "Main", {}, {}, {}, false},
                                         {"2", "+15550101", "Desk", "toll", "acc", "active", true}}),
      R"([{"id":"1","number":"+15550100","label":"Main","kind":null,"assignedTo":null,"status":null,"isPrimary":false},)"
      R"({"id":"2","number":"+15550101","label":"Desk","kind":"toll","assignedTo":"acc","status":"active","isPrimary":true}])");
}

}  // namespace
}  // namespace vantrel::features::conversations
