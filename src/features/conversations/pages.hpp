#pragma once

// The conversations area's written-only answers: the conversation list and a record's threads. The
// service numbers are the workspace readers' records.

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

}  // namespace vantrel::features::conversations
