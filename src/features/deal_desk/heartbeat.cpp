/*
 * Turns optional texts and id lists into small JSON objects without keeping state; an absent text
 * gives no body in one builder and an empty string in the others.
 */
#include "features/deal_desk/heartbeat.hpp"

#include "core/text.hpp"

namespace vantrel::features::deal_desk {

std::optional<Json> heartbeat_apply_body(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(*body);
  if (trimmed.empty()) return std::nullopt;
  Json out = Json::object();
  // The view is copied into a string that the JSON can own.
  out["body"] = std::string(trimmed);
  return out;
}

Json heartbeat_text_body(const char* key, const std::optional<std::string>& text) {
  Json out = Json::object();
  out[key] = text.value_or("");
  return out;
}

Json heartbeat_bulk_body(const std::vector<int64_t>& ids, bool accept, const std::optional<std::string>& reason) {
  Json out = Json::object();
  out["ids"] = Json(ids);
  out["accept"] = accept;
  out["reason"] = reason.value_or("");
  return out;
}

}  // namespace vantrel::features::deal_desk
