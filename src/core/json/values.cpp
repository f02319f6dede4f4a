/*
 * Turns values of uncertain shape into plain C++ ones by checking the type before each access, so
 * that a shape that does not fit ends in nullptr, nullopt, an empty list or compact JSON rather
 * than a type exception.
 */
#include "core/json/values.hpp"

#include <cmath>

#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel::json {

namespace {

void append_cell_text(std::vector<std::string>& pieces, const Json& value) {
  if (value.is_array()) {
    for (const auto& element : value) append_cell_text(pieces, element);
  } else if (value.is_null()) {
    // An empty piece rather than none, so that the separators keep their count: [1,null,2] becomes
    // "1, , 2".
    pieces.emplace_back();
  } else if (value.is_string()) {
    pieces.push_back(value.get<std::string>());
  } else {
    pieces.push_back(write(value));
  }
}

void keep_trimmed(std::vector<std::string>& out, std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (!trimmed.empty()) out.emplace_back(trimmed);
}

}  // namespace

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> json_finite_number(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double n = it->get<double>();
  // Negative zero is dropped too, since -0.0 == 0.0.
  if (!std::isfinite(n) || n == 0.0) return std::nullopt;
  return n;
}

std::string query_value_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return write(value);
  std::vector<std::string> pieces;
  append_cell_text(pieces, value);
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ", ";
    out += pieces[i];
  }
  return out;
}

std::vector<std::string> string_list_from_value(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (value->is_array()) {
    for (const auto& element : *value) {
      // Both branches yield a std::string that lives until the call returns, so the view passed on
      // stays valid. A null element is kept as the word null: [" a ", "", null] gives "a" and
      // "null".
      keep_trimmed(out, element.is_string() ? element.get_ref<const std::string&>() : write(element));
    }
  } else if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) keep_trimmed(out, it.key());
  }
  return out;
}

}  // namespace vantrel::json
