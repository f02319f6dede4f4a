#pragma once

// The conversations area's written-only answers: the conversation list, a record's threads and the
// service numbers. The pages hold the interface's conversation record; until this area declares that
// record they are templates over it and write each element with that record's own writer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::features::conversations {

template <class Conversation>
struct ConversationPage {
  std::vector<Conversation> conversations;
  int64_t channelTotal = 0;
  bool hasNext = false;
};
template <class Conversation>
const auto& vantrel_record(const ConversationPage<Conversation>*) {
  using R = ConversationPage<Conversation>;
  using records::field;
  static const auto decl =
      records::make_record<R>("ConversationPage", field("conversations", &R::conversations),
                              field("channelTotal", &R::channelTotal), field("hasNext", &R::hasNext));
  return decl;
}

template <class Conversation>
struct EntityThreads {
  std::optional<int64_t> channelId;
  std::vector<Conversation> conversations;
};
template <class Conversation>
const auto& vantrel_record(const EntityThreads<Conversation>*) {
  using R = EntityThreads<Conversation>;
  using records::field;
  static const auto decl = records::make_record<R>("EntityThreads", field("channelId", &R::channelId),
                                                   field("conversations", &R::conversations));
  return decl;
}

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
