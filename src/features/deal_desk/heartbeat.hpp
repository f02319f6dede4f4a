#pragma once

// The bodies of the heartbeat's decisions. The queue's entries and actions are the platform's: the
// native side only fixes the keys and their defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vantrel::features::deal_desk {

// {"body": the trimmed text}, or no body at all when the text is absent or blank.
std::optional<Json> heartbeat_apply_body(const std::optional<std::string>& body);

// {key: the text exactly as sent, or ""}: a deferral's `until`, a refusal's `reason`.
Json heartbeat_text_body(const char* key, const std::optional<std::string>& text);

// {"accept", "ids" (in order, duplicates kept), "reason" (as sent, or "")}.
Json heartbeat_bulk_body(const std::vector<int64_t>& ids, bool accept, const std::optional<std::string>& reason);

}  // namespace vantrel::features::deal_desk
