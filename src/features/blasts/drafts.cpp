#include "features/blasts/drafts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"
#include "records/engine.hpp"

namespace vantrel::features::blasts {
namespace {

using api::Method;
using json::member;
using json::str_field_or_empty;
using shell::App;

constexpr std::size_t kMaxMessageCharacters = 1600;

// Only an integer within the signed 64-bit range names a draft; a string of digits does not.
std::string id_member(const Json& row) {
  const Json* id = member(row, "id");
  if (id == nullptr) return {};
  const auto exact = json::exact_i64(*id);
  return exact ? std::to_string(*exact) : std::string();
}

// The interface's word for the record a draft is for; kinds it has no page for show as "".
std::string entity_word(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kWords{{
      {"lead", "lead"},
      {"counterparty", "merchant"},
      {"facility", "deal"},
  }};
  for (const auto& [from, to] : kWords)
    if (from == kind) return std::string(to);
  return {};
}

// A row that is not an object, or holds members of other types, gives the empty values: drafts are
// read leniently so that one odd row never hides the others.
SmsDraft sms_draft_from_json(const Json& row) {
  SmsDraft d;
  d.id = id_member(row);
  d.toNumber = str_field_or_empty(row, "recipient");
  d.message = str_field_or_empty(row, "body");
  d.status = str_field_or_empty(row, "status");
  const Json* ai = member(row, "aiGenerated");
  d.aiGenerated = ai != nullptr && ai->is_boolean() && ai->get<bool>();
  d.entity = entity_word(str_field_or_empty(row, "entityKind"));
  d.createdAt = str_field_or_empty(row, "createdAt");
  return d;
}

SmsDraft draft_from_answer(const Json& answer) {
  const Json* data = member(answer, "data");
  return sms_draft_from_json(data != nullptr ? *data : Json());
}

Result<int64_t> parse_draft_id(std::string_view id) {
  if (auto parsed = text::parse_signed_decimal(id)) return *parsed;
  return fail("That is not a draft id this workspace could have issued.");
}

// One request on one draft: `pattern` holds the draft id's placeholder.
Result<SmsDraft> draft_request(App& app, Method method, std::string_view id, std::string_view pattern,
                               std::optional<Json> body) {
  auto draft = parse_draft_id(id);
  if (!draft) return std::unexpected(std::move(draft.error()));
  auto answer =
      api::relay(app, method, make_route(pattern, {RouteValue{std::to_string(*draft), {}}}), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return draft_from_answer(*answer);
}

// GET v1/message-drafts with the `status` and `channel` filters that are plain words (only_word_chars),
// in that order; the answer whole.
api::Relayed fetch_message_drafts(shell::App& app, const std::optional<std::string>& status,
                                  const std::optional<std::string>& channel) {
  return api::relay(app, Method::get,
                    route("v1/message-drafts")
                        .query("status", text::only_word_chars(status))
                        .query("channel", text::only_word_chars(channel)));
}

}  // namespace

// Every draft the workspace holds may be listed: the answer is handed on unread.
api::PassedOn app_list_message_drafts(App& app, std::optional<std::string> status,
                                      std::optional<std::string> channel) {
  return fetch_message_drafts(app, status, channel);
}

Result<std::vector<SmsDraft>> list_sms_drafts(std::optional<std::string> status, App& app) {
  static constexpr std::array<std::string_view, 5> kStatuses{"sent", "draft", "failed", "approved",
                                                             "cancelled"};
  if (status && std::find(kStatuses.begin(), kStatuses.end(), *status) == kStatuses.end())
    return fail("That is not a status a draft can be in.");
  auto answer = fetch_message_drafts(app, status, std::string("sms"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<SmsDraft> drafts;
  const Json* rows = member(*answer, "data");
  if (rows != nullptr && rows->is_array())
    for (const auto& row : *rows) drafts.push_back(sms_draft_from_json(row));
  return drafts;
}

// The message is checked before the id, so an edit with both wrong names the message.
Result<SmsDraft> update_sms_draft(std::string id, std::string message, std::optional<std::string> fromNumber,
                                  App& app) {
  const std::string_view trimmed = text::trim_white_space(message);
  const std::size_t length = text::length_in_characters(trimmed);
  if (length == 0 || length > kMaxMessageCharacters) return fail("The message must be 1–1,600 characters.");
  if (text::trimmed_or_none(fromNumber))
    return fail("Drafts in this workspace do not carry a sending number.");
  return draft_request(app, Method::patch, id, "v1/message-drafts/{}", Json{{"body", std::string(trimmed)}});
}

Result<SmsDraft> approve_sms_draft(std::string id, App& app) {
  return draft_request(app, Method::post, id, "v1/message-drafts/{}/approve", std::nullopt);
}

// The interface offers no reason, so the platform always gets an empty one.
Result<SmsDraft> cancel_sms_draft(std::string id, App& app) {
  return draft_request(app, Method::post, id, "v1/message-drafts/{}/cancel", Json{{"reason", ""}});
}

}  // namespace vantrel::features::blasts
