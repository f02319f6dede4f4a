/*
 * Turns catalogue entries into label and value pairs for the builder's pickers:
 * `read_action_choices` filters a list and keeps its order, and `choice_option_from_json` shapes
 * one entry or drops it.
 */
#include "features/workflows/choices.hpp"

namespace vantrel::features::workflows {

std::optional<Json> choice_option_from_json(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto key = entry.find("key");
  if (key == entry.end() || !key->is_string()) return std::nullopt;
  // Starts at the key and moves on if a better label turns up; it points into `entry`, and the
  // text is copied when the pair is built.
  const Json* label = &*key;
  if (auto title = entry.find("title"); title != entry.end()) {
    if (title->is_string()) label = &*title;
  } else if (auto description = entry.find("description");
             description != entry.end() && description->is_string()) {
    label = &*description;
  }
  return Json{{"label", *label}, {"value", *key}};
}

Json read_action_choices(const Json& entries, bool get_only) {
  Json choices = Json::array();
  if (!entries.is_array()) return choices;
  for (const Json& entry : entries) {
    if (get_only) {
      if (!entry.is_object()) continue;
      auto method = entry.find("method");
      // The text check has to come before `get_ref`, which throws on a value of another type.
      if (method == entry.end() || !method->is_string() || method->get_ref<const std::string&>() != "GET")
        continue;
    }
    if (auto choice = choice_option_from_json(entry)) choices.push_back(std::move(*choice));
  }
  return choices;
}

}  // namespace vantrel::features::workflows
