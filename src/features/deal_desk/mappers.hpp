#pragma once

// Small mappers of the deal desk between the platform's shapes and the interface's: a contract's
// signing events as snake_case rows, and the optional text maps of a request body, cleaned.

#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vantrel::features::deal_desk {

// `event_type`, `created_at`, `signer_email`, `signer_name`, `external_event_id` from the event's
// `event`, `occurredAt`, `signerEmail`, `signerName`, `externalEventId`, each only when a text that is
// not blank (kept untrimmed); none when the event is not an object.
std::optional<Json> signing_event_row(const Json& event);

// The map's entries with their texts trimmed, blank ones dropped; none when nothing is left, so a body
// carries the member only when it says something.
std::optional<Json> nonblank_text_object(const std::map<std::string, std::string>& texts);

}  // namespace vantrel::features::deal_desk
