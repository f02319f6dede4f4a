#pragma once

// Record threads: the internal discussions kept on a record. The platform files each thread under its
// record's definition ("v1/definitions/{key}/threads/{id}") while the interface knows the id alone, so
// every thread read remembers which definition its thread belongs to, and a thread not seen yet is
// found through one listing of the workspace's threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::threads {

struct Thread {
  std::string id;
  std::string threadType;
  std::string entityType;
  std::string entityId;
  std::string subject;
  std::string status;
  std::string createdById;
  std::string createdByType = "user";
  int64_t messageCount = 0;
  int64_t participantCount = 0;
  std::optional<std::string> lastMessageAt;
  std::optional<std::string> resolvedAt;
  std::optional<std::string> archivedAt;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  int64_t unread = 0;
};
VANTREL_RECORD(Thread, "Thread", field("id", &R::id), field("threadType", &R::threadType),
               field("entityType", &R::entityType), field("entityId", &R::entityId),
               field("subject", &R::subject), field("status", &R::status), field("createdById", &R::createdById),
               field("createdByType", &R::createdByType), field("messageCount", &R::messageCount),
               field("participantCount", &R::participantCount), field("lastMessageAt", &R::lastMessageAt),
               field("resolvedAt", &R::resolvedAt), field("archivedAt", &R::archivedAt),
               field("createdAt", &R::createdAt), field("updatedAt", &R::updatedAt), field("unread", &R::unread))

struct ThreadMessage {
  std::string id;
  std::string threadId;
  std::string senderType = "user";
  std::optional<std::string> senderId;
  std::string senderName;
  std::string body;
  std::string bodyType = "text";
  std::string subject;
  bool isInternal = true;
  bool isPinned = false;
  std::optional<std::string> parentMessageId;
  bool isEdited = false;
  std::optional<std::string> editedAt;
  std::optional<std::string> createdAt;
};
VANTREL_RECORD(ThreadMessage, "ThreadMessage", field("id", &R::id), field("threadId", &R::threadId),
               field("senderType", &R::senderType), field("senderId", &R::senderId),
               field("senderName", &R::senderName), field("body", &R::body), field("bodyType", &R::bodyType),
               field("subject", &R::subject), field("isInternal", &R::isInternal),
               field("isPinned", &R::isPinned), field("parentMessageId", &R::parentMessageId),
               field("isEdited", &R::isEdited), field("editedAt", &R::editedAt),
               field("createdAt", &R::createdAt))

struct ThreadParticipant {
  std::string id;
  std::string threadId;
  std::string userId;
  std::string name;
  std::optional<std::string> agentId;
  std::string role;
  bool canWrite = true;
  bool canSeeInternal = true;
  bool canManageParticipants = false;
  std::optional<std::string> joinedAt;
  std::optional<std::string> lastReadAt;
  std::optional<std::string> lastReadMessageId;
  bool isMuted = false;
  std::string notificationPreference = "all";
};
VANTREL_RECORD(ThreadParticipant, "ThreadParticipant", field("id", &R::id), field("threadId", &R::threadId),
               field("userId", &R::userId), field("name", &R::name), field("agentId", &R::agentId),
               field("role", &R::role), field("canWrite", &R::canWrite),
               field("canSeeInternal", &R::canSeeInternal),
               field("canManageParticipants", &R::canManageParticipants), field("joinedAt", &R::joinedAt),
               field("lastReadAt", &R::lastReadAt), field("lastReadMessageId", &R::lastReadMessageId),
               field("isMuted", &R::isMuted), field("notificationPreference", &R::notificationPreference))

struct ThreadPage {
  std::vector<Thread> threads;
  int64_t total = 0;
  bool hasNext = false;
};
VANTREL_RECORD(ThreadPage, "ThreadPage", field("threads", &R::threads), field("total", &R::total),
               field("hasNext", &R::hasNext))

struct ThreadMessagePage {
  std::vector<ThreadMessage> messages;
  int64_t total = 0;
  bool hasNext = false;
};
VANTREL_RECORD(ThreadMessagePage, "ThreadMessagePage", field("messages", &R::messages),
               field("total", &R::total), field("hasNext", &R::hasNext))

// Member readers of free answers; a value that is not an object reads as one without the member.
// Text as it is, or an integer above 0 within the signed 64-bit range in decimal; "" otherwise.
std::string field_id_text(const Json& value, std::string_view key);

// Never fails; a thread with both an id and a definition key is remembered under that key.
Thread thread_from_json(const Json& value);
ThreadMessage thread_message_from_json(const Json& value);
ThreadParticipant thread_participant_from_json(std::string_view thread_id, const Json& value);
// One thread per element of an array; [] for anything else.
std::vector<Thread> threads_from_answer(const Json& value);

// "deals" -> "facility" and the other definition keys the interface names differently.
std::string entity_type_for_definition(std::string_view definition_key);
// The reverse, after trimming: "facility" or "deal" -> "deals", "counterparty" -> "merchants".
std::string definition_key_for_entity(std::string_view entity_type);

// Forgets every remembered thread; the session's end calls it.
void forget_thread_definitions();

// GET v1/threads?limit=..: the status trimmed and sent only when not blank; mine=true only when asked.
Result<std::vector<Thread>> fetch_threads(shell::App& app, const std::optional<std::string>& status,
                                          uint32_t limit, bool mine);

// The thread id trimmed, or "That thread is not in this workspace." for a blank one, which no list
// ever places.
Result<std::string> placeable_thread_id(std::string_view thread_id);

// The definition key of a thread: from memory, else after one listing of 200 threads, else
// "That thread is not in this workspace.". A blank id is refused so before any request.
Result<std::string> thread_definition_key(shell::App& app, std::string_view thread_id);

// Where a thread's routes live: its definition key and its trimmed id.
struct ThreadLocation {
  std::string definition_key;
  std::string thread_id;
};
// Trims the id as the interface sent it, refuses a blank one and finds its definition key.
Result<ThreadLocation> locate_thread(shell::App& app, std::string_view thread_id);

Result<Thread> set_thread_resolved(shell::App& app, std::string_view thread_id, bool resolved);

}  // namespace vantrel::features::threads
