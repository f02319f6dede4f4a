#pragma once

// The conversations area's written-only answers: the conversation list, a record's threads and the
// service numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "features/conversations/records.hpp"
#include "records/engine.hpp"

namespace vantrel::features::conversations {

struct ConversationPage {
  std::vector<Conversation> conversations;
  int64_t channelTotal = 0;
  bool hasNext = false;
};
VANTREL_RECORD(ConversationPage, "ConversationPage", field("conversations", &R::conversations),
               field("channelTotal", &R::channelTotal), field("hasNext", &R::hasNext))

struct EntityThreads {
  std::optional<int64_t> channelId;
  std::vector<Conversation> conversations;
};
VANTREL_RECORD(EntityThreads, "EntityThreads", field("channelId", &R::channelId),
               field("conversations", &R::conversations))

struct ServiceNumber {
  std::string id;
  std::string number;
  std::string label;
  std::optional<std::string> kind;
  std::optional<std::string> assignedTo;
  std::optional<std::string> status;
  bool isPrimary = false;
};
VANTREL_RECORD(ServiceNumber, "ServiceNumber", field("id", &R::id), field("number", &R::number),
               field("label", &R::label), field("kind", &R::kind), field("assignedTo", &R::assignedTo),
               field("status", &R::status), field("isPrimary", &R::isPrimary))

}  // namespace vantrel::features::conversations
