/*
 * Builds cleaned JSON objects by leaving out what is blank, so a reader of the result can take a
 * present key as a real text.
 */
#include "features/deal_desk/mappers.hpp"

#include <string_view>
#include <utility>

#include "core/text.hpp"
#include "features/deal_desk/json_helpers.hpp"

namespace vantrel::features::deal_desk {

std::optional<Json> signing_event_row(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kMembers[] = {
      {"event_type", "event"},
      {"created_at", "occurredAt"},
      {"signer_email", "signerEmail"},
      {"signer_name", "signerName"},
      {"external_event_id", "externalEventId"},
  };
  Json row = Json::object();
  // An event without a usable text still gives a row, only an empty one; none is kept for events
  // that are not objects.
  for (const auto& [to, from] : kMembers) put_nonblank_str(row, to, nonempty_str_field(event, from));
  return row;
}

std::optional<Json> nonblank_text_object(const std::map<std::string, std::string>& texts) {
  Json object = Json::object();
  // Only the texts are trimmed; the names become keys exactly as given.
  for (const auto& [name, text] : texts)
    if (auto trimmed = text::trimmed_or_none(text)) object[name] = std::move(*trimmed);
  if (object.empty()) return std::nullopt;
  return object;
}

}  // namespace vantrel::features::deal_desk
