/*
 * Turns the platform's thread, message and participant answers into the interface's rows, and
 * works out which definition a thread id belongs to. The two jobs are tied together: reading a
 * thread stores its definition key in a process-wide map guarded by a mutex, and locating a thread
 * consults that map. On a miss, one listing is fetched for the entries it leaves behind, and the
 * map is consulted again. The row readers accept any shape and fall back to defaults, so failures
 * come only from requests and from threads that cannot be placed.
 */
#include "features/threads/threads.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "api/relay.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"

namespace vantrel::features::threads {
namespace {

using api::Method;

// The reach of the single lookup listing: an unremembered thread that the answer leaves out is
// reported as not in the workspace.
constexpr uint32_t kLookupListSize = 200;

// Every way a thread cannot be placed ends in one sentence, a blank id included: the list a lookup
// would read never holds one, so a blank id is answered without asking for it.
constexpr const char* kThreadNotInWorkspace = "That thread is not in this workspace.";

// Thread id -> definition key of every thread read this session. The mutex guards the map alone and
// is held for one insert, lookup or clear, never across a request.
std::mutex definitions_mutex;
std::unordered_map<std::string, std::string> thread_definitions;

void remember_definition_key(const std::string& thread_id, const std::string& definition_key) {
  std::lock_guard lock(definitions_mutex);
  // The newest answer wins: a thread read again under another definition replaces its old key.
  thread_definitions.insert_or_assign(thread_id, definition_key);
}

std::optional<std::string> remembered_definition_key(const std::string& thread_id) {
  std::lock_guard lock(definitions_mutex);
  const auto it = thread_definitions.find(thread_id);
  if (it == thread_definitions.end()) return std::nullopt;
  // Returns a copy made while the lock is still held; a reference could be left dangling by a
  // clear on another thread.
  return it->second;
}

using json::member;

// An integer within the signed 64-bit range; none for a fraction, an exponent, or anything else.
std::optional<int64_t> exact_i64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // The unsigned test comes first because is_number_integer is true for unsigned values too.
  // 9223372036854775807 passes, while one more gives none instead of wrapping to a negative
  // number.
  if (value->is_number_unsigned()) {
    const auto v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

bool field_bool(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // Only a JSON true counts; 1, "true", null and a missing member all read as false.
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

}  // namespace

std::string field_id_text(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // Text is returned unchecked, even when empty. Numbers go through the range test: 42 gives "42",
  // while 0, -3 and 1.5 give "".
  if (m != nullptr && m->is_string()) return m->get<std::string>();
  const auto id = exact_i64(m);
  return id && *id > 0 ? std::to_string(*id) : std::string();
}

Thread thread_from_json(const Json& value) {
  Thread t;
  t.id = json::str_field_or_empty(value, "id");
  const std::string definition_key = json::str_field_or_empty(value, "definitionKey");
  // Listings and single reads both pass through here, which is what fills the map
  // thread_definition_key depends on. Reading a thread therefore has a side effect and takes the
  // lock.
  if (!t.id.empty() && !definition_key.empty()) remember_definition_key(t.id, definition_key);
  t.threadType = entity_type_for_definition(definition_key);
  t.entityType = t.threadType;
  t.entityId = json::str_field_or_empty(value, "rowId");
  t.subject = json::str_field_or_empty(value, "subject");
  // A thread without a subject of its own shows the record's name instead.
  if (t.subject.empty()) t.subject = json::str_field_or_empty(value, "recordName");
  t.status = json::str_field_or_empty(value, "status");
  t.createdById = field_id_text(value, "createdBy");
  t.messageCount = exact_i64(member(value, "messageCount")).value_or(0);
  const Json* participants = member(value, "participants");
  // Counts the elements of the participants array; without an array the count is 0.
  t.participantCount =
      participants != nullptr && participants->is_array() ? static_cast<int64_t>(participants->size()) : 0;
  t.lastMessageAt = json::nonempty_str_field(value, "lastMessageAt");
  t.resolvedAt = json::nonempty_str_field(value, "resolvedAt");
  t.createdAt = json::nonempty_str_field(value, "createdAt");
  t.updatedAt = json::nonempty_str_field(value, "updatedAt");
  t.unread = exact_i64(member(value, "unread")).value_or(0);
  return t;
}

ThreadMessage thread_message_from_json(const Json& value) {
  ThreadMessage m;
  m.id = json::str_field_or_empty(value, "id");
  m.threadId = json::str_field_or_empty(value, "threadId");
  std::string sender = field_id_text(value, "authorUserId");
  // senderId stays unset, rather than empty, when the author has no usable id.
  if (!sender.empty()) m.senderId = std::move(sender);
  m.senderName = json::str_field_or_empty(value, "authorName");
  m.body = json::str_field_or_empty(value, "body");
  m.isPinned = field_bool(value, "pinned");
  const Json* edited = member(value, "editedAt");
  // Any value but null marks the message as edited, even one that is not text and so cannot fill
  // editedAt below.
  m.isEdited = edited != nullptr && !edited->is_null();
  m.editedAt = json::nonempty_str_field(value, "editedAt");
  m.createdAt = json::nonempty_str_field(value, "createdAt");
  return m;
}

ThreadParticipant thread_participant_from_json(std::string_view thread_id, const Json& value) {
  ThreadParticipant p;
  p.userId = field_id_text(value, "userId");
  // The id is composed here, not read from the answer: thread "t1" and user 42 give "t1:42".
  p.id = std::string(thread_id) + ":" + p.userId;
  p.threadId = std::string(thread_id);
  p.name = json::str_field_or_empty(value, "name");
  p.role = json::str_field_or_empty(value, "role");
  p.canManageParticipants = p.role == "owner";
  p.joinedAt = json::nonempty_str_field(value, "addedAt");
  p.lastReadAt = json::nonempty_str_field(value, "lastReadAt");
  p.isMuted = field_bool(value, "isMuted");
  // Derived from the mute flag alone, so the two fields cannot disagree.
  p.notificationPreference = p.isMuted ? "none" : "all";
  return p;
}

std::vector<Thread> threads_from_answer(const Json& value) {
  std::vector<Thread> threads;
  if (!value.is_array()) return threads;
  threads.reserve(value.size());
  // An element that is not an object still yields a row, with empty fields, so the count matches
  // the array.
  for (const auto& element : value) threads.push_back(thread_from_json(element));
  return threads;
}

std::string entity_type_for_definition(std::string_view definition_key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords{{
      {"deals", "facility"},
      {"leads", "lead"},
      {"offers", "offer"},
      {"lenders", "lender"},
      {"merchants", "merchant"},
      {"submissions", "submission"},
  }};
  for (const auto& [key, word] : kWords)
    if (key == definition_key) return std::string(word);
  // A key outside the table is its own word, and an empty key stays empty.
  return std::string(definition_key);
}

std::string definition_key_for_entity(std::string_view entity_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKeys{{
      {"deal", "deals"},
      {"facility", "deals"},
      {"lead", "leads"},
      {"offer", "offers"},
      {"lender", "lenders"},
      {"merchant", "merchants"},
      {"counterparty", "merchants"},
      {"submission", "submissions"},
  }};
  // Not a strict inverse: two words can share a key, and a word outside the table passes through,
  // so "deals" stays "deals". The match is case-sensitive.
  const std::string_view word = text::trim_white_space(entity_type);
  for (const auto& [entity, key] : kKeys)
    if (entity == word) return std::string(key);
  return std::string(word);
}

void forget_thread_definitions() {
  std::lock_guard lock(definitions_mutex);
  thread_definitions.clear();
}

Result<std::vector<Thread>> fetch_threads(shell::App& app, const std::optional<std::string>& status,
                                          uint32_t limit, bool mine) {
  Route target = route("v1/threads").query("limit", limit);
  if (status) {
    const std::string_view trimmed = text::trim_white_space(*status);
    if (!trimmed.empty()) target.query("status", trimmed);
  }
  // Left out entirely when not asked for, rather than sent as false.
  if (mine) target.query("mine", true);
  auto answer = api::relay(app, Method::get, target);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return threads_from_answer(api::take_data(std::move(*answer)));
}

Result<std::string> placeable_thread_id(std::string_view thread_id) {
  std::string id(text::trim_white_space(thread_id));
  if (id.empty()) return fail(kThreadNotInWorkspace);
  return id;
}

Result<std::string> thread_definition_key(shell::App& app, std::string_view thread_id) {
  const std::string id(thread_id);
  // The trim serves the blank test only; the map is searched with the id as given, so callers must
  // pass it already trimmed.
  if (text::trim_white_space(id).empty()) return fail(kThreadNotInWorkspace);
  if (auto key = remembered_definition_key(id)) return std::move(*key);
  // The returned list is not used. The call matters for its side effect: each thread read from it
  // is remembered, so the second lookup can succeed where the first did not.
  auto listed = fetch_threads(app, std::nullopt, kLookupListSize, false);
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (auto key = remembered_definition_key(id)) return std::move(*key);
  return fail(kThreadNotInWorkspace);
}

Result<ThreadLocation> locate_thread(shell::App& app, std::string_view thread_id) {
  auto id = placeable_thread_id(thread_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto key = thread_definition_key(app, *id);
  if (!key) return std::unexpected(std::move(key.error()));
  return ThreadLocation{std::move(*key), std::move(*id)};
}

Result<Thread> set_thread_resolved(shell::App& app, std::string_view thread_id, bool resolved) {
  auto where = locate_thread(app, thread_id);
  if (!where) return std::unexpected(std::move(where.error()));
  auto answer = api::relay(app, Method::post,
                           route("v1/definitions/{}/threads/{}/resolve", route_key("definition", where->definition_key),
                                 route_id("thread", where->thread_id)),
                           Json{{"resolved", resolved}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The row comes from the platform's answer, not from the flag that was sent.
  return thread_from_json(api::take_data(std::move(*answer)));
}

}  // namespace vantrel::features::threads
