/*
 * Answers the interface's record-thread commands by turning each into a relayed platform request,
 * preceded by one listing when the thread's definition is not remembered yet. Most commands that
 * act inside one thread run through a shared template that checks the ids, places the thread,
 * sends and reads; the two list commands, the resolve family and a record's conversations take
 * paths of their own. The first error met ends a command and is handed back unchanged. The state
 * they lean on is the remembered thread-to-definition map, which thread reads fill and the
 * session-end hook empties.
 */
#include "features/threads/commands.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/app_session.hpp"
#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/conversations/conversations.hpp"
#include "features/definitions/definitions.hpp"
#include "features/threads/threads.hpp"

namespace vantrel::features::threads {
namespace {

using api::Method;
using shell::App;

// Everything a command inside one thread does, in one place: trim and refuse a blank thread id (then
// a blank second id), find the thread's definition, build the route, send, unwrap `data`, and read.
template <class Read>
auto in_thread(App& app, const std::string& thread_id, std::optional<RouteValue> second, Method method,
               std::string_view pattern, std::optional<Json> body, Read read)
    -> Result<decltype(read(std::string_view(), Json()))> {
  // Both ids are checked before locate_thread, which may itself send a listing request, so a blank
  // id costs nothing. The order also decides which refusal wins when both are blank: the thread's.
  auto id = placeable_thread_id(thread_id);
  if (!id) return std::unexpected(std::move(id.error()));
  if (second) {
    // The trimmed text replaces the original inside the RouteValue, so the value placed in the
    // route below is the same one that was checked.
    second->text = std::string(text::trim_white_space(second->text));
    if (second->text.empty()) return fail(second->blank_failure);
  }
  // The id is already trimmed, so this call adds only the definition key, from memory or from one
  // listing.
  auto where = locate_thread(app, *id);
  if (!where) return std::unexpected(std::move(where.error()));
  // Values are in placeholder order: definition, thread, then the second id if there is one. A
  // pattern therefore needs two `{}` without `second` and three with it.
  std::vector<RouteValue> values{route_key("definition", where->definition_key),
                                 route_id("thread", where->thread_id)};
  if (second) values.push_back(*second);
  auto answer = api::relay(app, method, make_route(pattern, values), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The reader's plain return value becomes the success half of the Result. A reader has no way to
  // report a failure here, so it must turn an odd payload into defaults.
  return read(where->thread_id, api::take_data(std::move(*answer)));
}

// A default-constructed Json is null, so a command using this reader answers null on success
// whatever the platform sent back.
Json nothing(std::string_view, const Json&) {
  return Json();
}
// Fits the reader to the two arguments in_thread passes. A message takes its thread id from its
// own payload, so the placed id is dropped.
ThreadMessage message(std::string_view, const Json& data) {
  return thread_message_from_json(data);
}
// Here the placed id is needed: the reader takes threadId and the first half of the participant's
// own id from it, not from the payload.
ThreadParticipant participant(std::string_view thread_id, const Json& data) {
  return thread_participant_from_json(thread_id, data);
}

// The trimmed body, or the refusal of an empty one.
Result<std::string> message_text(const std::string& body) {
  // Both callers run this before in_thread, so an empty text is refused before any request, and
  // ahead of a blank thread id.
  std::string trimmed(text::trim_white_space(body));
  if (trimmed.empty()) return fail("An empty message has nothing to say.");
  return trimmed;
}

Result<int64_t> thread_unread_count(std::string threadId, App& app) {
  // Fetches the whole thread and keeps one field; an `unread` that is missing or not an integer
  // counts as 0. Reading the thread also refreshes its remembered definition when the answer names
  // both.
  return in_thread(app, threadId, std::nullopt, Method::get, "v1/definitions/{}/threads/{}", std::nullopt,
                   [](std::string_view, const Json& data) { return thread_from_json(data).unread; });
}

// The interface's last message id is accepted and not sent: the platform marks the whole thread.
Result<Json> mark_thread_read(std::string threadId, std::optional<std::string>, App& app) {
  // The POST carries an empty object rather than no body at all, unlike the deletions below.
  return in_thread(app, threadId, std::nullopt, Method::post, "v1/definitions/{}/threads/{}/read",
                   Json::object(), nothing);
}

Result<std::vector<ThreadParticipant>> list_thread_participants(std::string threadId, App& app) {
  return in_thread(app, threadId, std::nullopt, Method::get, "v1/definitions/{}/threads/{}/participants",
                   std::nullopt, [](std::string_view thread_id, const Json& data) {
                     std::vector<ThreadParticipant> list;
                     // Anything but an array gives an empty list, not an error. Each row gets the
                     // trimmed thread id, not the argument as the interface sent it.
                     if (data.is_array())
                       for (const auto& element : data) list.push_back(thread_participant_from_json(thread_id, element));
                     return list;
                   });
}

Result<ThreadParticipant> add_thread_participant(std::string threadId, std::string userId,
                                                 std::optional<std::string>, App& app) {
  // The unnamed argument, registered as `role`, is accepted and not sent. The user id travels in
  // the body, so in_thread's blank check on a second id does not cover it.
  return in_thread(app, threadId, std::nullopt, Method::post, "v1/definitions/{}/threads/{}/participants",
                   Json{{"userId", std::string(text::trim_white_space(userId))}}, participant);
}

Result<Json> remove_thread_participant(std::string threadId, std::string userId, App& app) {
  // The user id is part of the route here, so it goes in as the second id and is trimmed and
  // refused when blank.
  return in_thread(app, threadId, route_id("user", userId), Method::del,
                   "v1/definitions/{}/threads/{}/participants/{}", std::nullopt, nothing);
}

Result<ThreadMessage> post_thread_message(std::string threadId, std::string body, std::optional<bool>,
                                          std::optional<std::string>, App& app) {
  // The two unnamed arguments, `isInternal` and `parentMessageId`, are not sent. The returned row
  // does not read them either: it keeps isInternal true and parentMessageId unset.
  auto text = message_text(body);
  if (!text) return std::unexpected(std::move(text.error()));
  return in_thread(app, threadId, std::nullopt, Method::post, "v1/definitions/{}/threads/{}/messages",
                   Json{{"body", std::move(*text)}}, message);
}

Result<ThreadMessage> edit_thread_message(std::string threadId, std::string messageId, std::string body,
                                          App& app) {
  // Refusals come in a fixed order: empty text, blank thread id, blank message id, and only then a
  // thread that cannot be placed.
  auto text = message_text(body);
  if (!text) return std::unexpected(std::move(text.error()));
  return in_thread(app, threadId, route_id("message", messageId), Method::patch,
                   "v1/definitions/{}/threads/{}/messages/{}", Json{{"body", std::move(*text)}}, message);
}

Result<ThreadMessage> pin_thread_message(std::string threadId, std::string messageId, bool pinned, App& app) {
  // One route serves both directions; the flag in the body says whether the message ends up
  // pinned.
  return in_thread(app, threadId, route_id("message", messageId), Method::post,
                   "v1/definitions/{}/threads/{}/messages/{}/pin", Json{{"pinned", pinned}}, message);
}

Result<Json> delete_thread_message(std::string threadId, std::string messageId, App& app) {
  return in_thread(app, threadId, route_id("message", messageId), Method::del,
                   "v1/definitions/{}/threads/{}/messages/{}", std::nullopt, nothing);
}

// --- The threads page ------------------------------------------------------------------------------

constexpr uint32_t kDefaultPageSize = 50;
constexpr uint32_t kMaxPageSize = 200;

// Neither list can ask for zero rows or for more than the ceiling: none gives 50, 0 gives 1, 120
// stays 120 and 500 gives 200.
uint32_t page_size(std::optional<uint32_t> limit) {
  return std::clamp<uint32_t>(limit.value_or(kDefaultPageSize), 1, kMaxPageSize);
}

// One record's threads when both its kind and its id are given; otherwise the workspace's, where any
// `userId` at all (its value is never sent) narrows the list to the caller's own threads. The page is
// one fetch: `total` counts what came back and there is never a next page.
Result<ThreadPage> list_threads(std::optional<std::string> entityType, std::optional<std::string> entityId,
                                std::optional<std::string>, std::optional<std::string> status,
                                std::optional<std::string> userId, std::optional<uint32_t> limit,
                                std::optional<uint32_t>, App& app) {
  auto kind = text::trimmed_or_none(entityType);
  auto row = text::trimmed_or_none(entityId);
  Result<std::vector<Thread>> threads;
  // A record's list is asked for without status, limit or `mine`. The kind is mapped to a
  // definition key first, so "facility" reads v1/definitions/deals/rows/{row}/threads.
  if (kind && row) {
    auto answer = api::relay_data(app, Method::get,
                                  route("v1/definitions/{}/rows/{}/threads",
                                        route_key("definition", definition_key_for_entity(*kind)),
                                        route_id("row", *row)));
    if (!answer) return std::unexpected(std::move(answer.error()));
    threads = threads_from_answer(*answer);
  } else {
    // Only the presence of `userId` matters, so even an empty string turns `mine` on.
    threads = fetch_threads(app, status, page_size(limit), userId.has_value());
  }
  if (!threads) return std::unexpected(std::move(threads.error()));
  // Counted before the move below. Braced initializers run left to right, so a size taken after
  // the vector had moved into the page would no longer be the count.
  const auto total = static_cast<int64_t>(threads->size());
  return ThreadPage{std::move(*threads), total, false};
}

Result<ThreadMessagePage> list_thread_messages(std::string threadId, std::optional<bool>,
                                               std::optional<uint32_t> limit, std::optional<uint32_t>,
                                               std::optional<std::string>, App& app) {
  // This route needs a `limit` query, which in_thread has no place for, so the locating and error
  // steps are repeated here. The unnamed arguments are accepted and not sent.
  auto where = locate_thread(app, threadId);
  if (!where) return std::unexpected(std::move(where.error()));
  auto answer = api::relay_data(app, Method::get,
                                route("v1/definitions/{}/threads/{}/messages",
                                      route_key("definition", where->definition_key),
                                      route_id("thread", where->thread_id))
                                    .query("limit", page_size(limit)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  ThreadMessagePage page;
  if (answer->is_array())
    for (const auto& element : *answer) page.messages.push_back(thread_message_from_json(element));
  // The total is the size of this one fetch, and hasNext keeps its default of false.
  page.total = static_cast<int64_t>(page.messages.size());
  return page;
}

// The platform's answer to a deletion carries nothing the interface needs.
Result<Json> delete_thread(std::string threadId, App& app) {
  return in_thread(app, threadId, std::nullopt, Method::del, "v1/definitions/{}/threads/{}", std::nullopt,
                   nothing);
}

// Archiving has no route of its own: an archived thread is a resolved one.
Result<Thread> resolve_thread(std::string threadId, App& app) {
  return set_thread_resolved(app, threadId, true);
}
Result<Thread> archive_thread(std::string threadId, App& app) {
  return set_thread_resolved(app, threadId, true);
}
Result<Thread> reopen_thread(std::string threadId, App& app) {
  // Also reopens what archive_thread closed, since both set the same flag.
  return set_thread_resolved(app, threadId, false);
}

// The first page of the conversations linked to a record. Without a row id there is no record to
// narrow to, so nothing is listed rather than the whole workspace's conversations.
Result<conversations::EntityThreads> entity_threads(std::string entityType, std::string entityId, App& app) {
  // Resolved before the row id is looked at, so a failure here is returned even when the id is
  // empty.
  auto definition = definitions::definition_for_kind(app, entityType);
  if (!definition) return std::unexpected(std::move(definition.error()));
  conversations::EntityThreads answer;
  if (entityId.empty()) return answer;
  auto page = conversations::fetch_conversations(
      app, conversations::RecordFilter{std::move(*definition), std::move(entityId)}, std::nullopt, 1);
  if (!page) return std::unexpected(std::move(page.error()));
  answer.conversations = std::move(page->conversations);
  return answer;
}

}  // namespace

// Each name list follows its handler's parameters in order, `app` included. Parameters a handler
// leaves unnamed, such as lastMessageId, still hold their place in the list.
void register_commands(shell::CommandTable& t) {
  static std::once_flag hook_once;
  // The static flag keeps the hook to one per process, however many tables are filled.
  std::call_once(hook_once, [] { api::add_session_end_hook([](App&) { forget_thread_definitions(); }); });

  t.async("thread_unread_count", thread_unread_count, {"threadId", "app"});
  t.async("mark_thread_read", mark_thread_read, {"threadId", "lastMessageId", "app"});
  t.async("list_thread_participants", list_thread_participants, {"threadId", "app"});
  t.async("add_thread_participant", add_thread_participant, {"threadId", "userId", "role", "app"});
  t.async("remove_thread_participant", remove_thread_participant, {"threadId", "userId", "app"});
  t.async("post_thread_message", post_thread_message, {"threadId", "body", "isInternal", "parentMessageId", "app"});
  t.async("edit_thread_message", edit_thread_message, {"threadId", "messageId", "body", "app"});
  t.async("pin_thread_message", pin_thread_message, {"threadId", "messageId", "pinned", "app"});
  t.async("delete_thread_message", delete_thread_message, {"threadId", "messageId", "app"});
  t.async("entity_threads", entity_threads, {"entityType", "entityId", "app"});
  t.async("list_threads", list_threads,
          {"entityType", "entityId", "threadType", "status", "userId", "limit", "offset", "app"});
  t.async("list_thread_messages", list_thread_messages,
          {"threadId", "canSeeInternal", "limit", "offset", "before", "app"});
  t.async("delete_thread", delete_thread, {"threadId", "app"});
  t.async("resolve_thread", resolve_thread, {"threadId", "app"});
  t.async("archive_thread", archive_thread, {"threadId", "app"});
  t.async("reopen_thread", reopen_thread, {"threadId", "app"});
}

}  // namespace vantrel::features::threads
