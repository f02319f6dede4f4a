/*
 * Looks up one member without throwing on its shape: a non-object and a blank text give the same
 * empty string.
 */
#include "api/json_helpers.hpp"

#include "core/text.hpp"

namespace vantrel::api {

std::string json_trimmed_str(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace vantrel::api
