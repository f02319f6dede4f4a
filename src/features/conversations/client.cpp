/*
 * Talks to the platform about conversations and hands the results to the command handlers.
 * fetch_conversations builds the query, converts and sorts the page, and works out whether another
 * page follows. The remaining functions are thin requests that return the answer or the error as
 * it came, except that marking as read drops the answer's content.
 */
#include "features/conversations/client.hpp"

#include <algorithm>
#include <limits>

#include "api/relay.hpp"

namespace vantrel::features::conversations {
namespace {

using api::Method;

// A whole number within the signed 64-bit range; 0 for anything else.
int64_t total_of(const Json& answer) {
  if (!answer.is_object()) return 0;
  const auto it = answer.find("total");
  if (it == answer.end()) return 0;
  // The unsigned test has to come first: is_number_integer is also true for unsigned values, and
  // reading one above the signed maximum as int64_t would change its value.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(v) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

}  // namespace

Result<ConversationPage> fetch_conversations(shell::App& app, const std::optional<RecordFilter>& record,
                                             std::optional<bool> connected, uint32_t page) {
  // 64-bit, so a page in the millions still gives its true offset.
  const int64_t offset = (static_cast<int64_t>(std::max<uint32_t>(page, 1)) - 1) * kConversationPageSize;
  // Page 3 gives offset 100; page 0 is raised to 1 and gives offset 0.
  Route target = route("v1/comms/conversations").query("limit", kConversationPageSize).query("offset", offset);
  // The filter needs both ids. With one of them empty neither is sent, and the list covers the
  // workspace.
  if (record && !record->definition_id.empty() && !record->row_id.empty())
    target.query("definitionId", record->definition_id).query("rowId", record->row_id);
  target.query("connected", connected);
  auto answer = api::relay(app, Method::get, target);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto wire = list_member<records::AppConversation>(*answer, "conversations");
  if (!wire) return std::unexpected(std::move(wire.error()));
  ConversationPage result;
  result.conversations.reserve(wire->size());
  for (const auto& c : *wire) result.conversations.push_back(conversation_from_wire(c));
  sort_conversations(result.conversations);
  result.channelTotal = total_of(*answer);
  // With a total of 120, page 2 ends at 50 + 50 = 100, so more follows; page 3 ends at 100 + 20 =
  // 120, so none does. A missing total counts as 0 and gives no next page.
  result.hasNext = offset + static_cast<int64_t>(result.conversations.size()) < result.channelTotal;
  return result;
}

Result<Json> create_conversation(shell::App& app, const std::string& medium,
                                 const std::string& account_identifier, const std::string& contact_identifier,
                                 const std::string& contact_name, const std::string& contact_role) {
  Json body = {{"medium", medium},
               {"account_identifier", account_identifier},
               {"contact_identifier", contact_identifier},
               {"contact_name", contact_name},
               {"contact_role", contact_role}};
  return api::relay(app, Method::post, route("v1/comms/conversations"), std::move(body));
}

Result<Json> attach_conversation_record(shell::App& app, int64_t conversation_id,
                                        const std::string& definition_id, const std::string& row_id) {
  // The body spells these keys with underscores, while the list query above uses "definitionId"
  // and "rowId".
  Json body = {{"definition_id", definition_id}, {"row_id", row_id}};
  return api::relay(app, Method::post, route("v1/comms/conversations/{}/records", conversation_id),
                    std::move(body));
}

Result<Json> update_conversation_flags(shell::App& app, int64_t conversation_id, Json body) {
  return api::relay(app, Method::patch, route("v1/comms/conversations/{}", conversation_id), std::move(body));
}

Result<void> post_conversation_read(shell::App& app, int64_t conversation_id) {
  auto answer =
      api::relay(app, Method::post, route("v1/comms/conversations/{}/read", conversation_id), Json::object());
  // Success carries no value, so callers learn just whether the request went through.
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace vantrel::features::conversations
