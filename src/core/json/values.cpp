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

std::string str_field_or_empty(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string json_trimmed_str(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return {};
  return std::string(text::trim_white_space(v->get_ref<const std::string&>()));
}

std::optional<std::string> nonempty_str_field(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  const auto& text = v->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> trimmed_nonblank_str(const Json& object, std::string_view key) {
  std::string text = json_trimmed_str(object, key);
  if (text.empty()) return std::nullopt;
  return text;
}

int64_t int_field_or_zero(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
  }
  return v->is_number_integer() ? v->get<int64_t>() : 0;
}

void put_nonblank_str(Json& object, std::string_view key, const std::optional<std::string>& text) {
  if (!text || text::trim_white_space(*text).empty()) return;
  object[std::string(key)] = *text;
}

std::optional<double> json_finite_number(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double n = it->get<double>();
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
      keep_trimmed(out, element.is_string() ? element.get_ref<const std::string&>() : write(element));
    }
  } else if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) keep_trimmed(out, it.key());
  }
  return out;
}

}  // namespace vantrel::json
