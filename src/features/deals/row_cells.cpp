#include "features/deals/row_cells.hpp"

#include "core/decimal.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel::features::deals {

namespace {

std::string without(std::string_view text, std::string_view drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (drop.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

// The trimmed text of the cell as a view into the row; none when the key is missing or the text blank.
std::optional<std::string_view> cell_view(const RowValues& values, std::string_view key) {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  const auto trimmed = text::trim_white_space(found->second);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

}  // namespace

std::string_view source_key(std::string_view source) {
  const auto dot = source.rfind('.');
  return dot == std::string_view::npos ? source : source.substr(dot + 1);
}

RowValues row_values_by_source(const std::vector<records::DefinitionColumn>& columns,
                               const records::DefinitionRow& row) {
  return values_by_source(columns, [&](const std::string& id) -> std::optional<std::string_view> {
    const auto cell = row.cells.find(id);
    if (cell == row.cells.end() || !cell->second.is_string()) return std::nullopt;
    return cell->second.get_ref<const std::string&>();
  });
}

std::optional<int64_t> rounded_i64(double value) {
  if (std::isnan(value)) return std::nullopt;
  const double r = std::round(value);  // halves away from zero
  // Compared as doubles before any cast: 2^63 is exactly representable, the largest int64 is not.
  if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::optional<std::string> cell_text(const RowValues& values, std::string_view key) {
  const auto view = cell_view(values, key);
  if (!view) return std::nullopt;
  return std::string(*view);
}

bool cell_flag(const RowValues& values, std::string_view key) {
  return cell_view(values, key) == "true";
}

std::vector<std::string> cell_list(const RowValues& values, std::string_view key) {
  std::vector<std::string> out;
  const auto text = cell_text(values, key);
  if (!text) return out;
  if (auto parsed = json::parse(*text); parsed && parsed->is_array()) {
    bool all_strings = true;
    for (const auto& element : *parsed) all_strings = all_strings && element.is_string();
    if (all_strings) {
      for (const auto& element : *parsed) {
        const auto item = text::trim_white_space(element.get_ref<const std::string&>());
        if (!item.empty()) out.emplace_back(item);
      }
      return out;
    }
  }
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    const auto item = text::trim_white_space(rest.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<double> cell_number(const RowValues& values, std::string_view key) {
  const auto text = cell_view(values, key);
  if (!text) return std::nullopt;
  auto number = finite(text::parse_decimal(without(*text, ",$")));
  if (number && *number == 0) return std::nullopt;
  return number;
}

std::optional<int64_t> cell_integer(const RowValues& values, std::string_view key) {
  const auto text = cell_view(values, key);
  if (!text) return std::nullopt;
  const auto number = finite(text::parse_decimal(without(*text, ",")));
  if (!number) return std::nullopt;
  return rounded_i64(*number);
}

std::optional<int64_t> cell_rounded(const RowValues& values, std::string_view key) {
  const auto number = cell_number(values, key);
  if (!number) return std::nullopt;
  return rounded_i64(*number);
}

RefCell parse_ref_cell(std::string_view text) {
  auto parsed = json::parse(text);
  if (parsed && parsed->is_object()) {
    const auto id = parsed->find("id");
    const auto label = parsed->find("label");
    if (id != parsed->end() && label != parsed->end() && label->is_string()) {
      RefCell out;
      out.label = label->get<std::string>();
      out.id = id->is_string() ? id->get<std::string>() : json::write(*id);
      return out;
    }
  }
  return RefCell{"", std::string(text)};
}

std::optional<RefCell> cell_ref(const RowValues& values, std::string_view key) {
  const auto text = cell_view(values, key);
  if (!text) return std::nullopt;
  return parse_ref_cell(*text);
}

std::string link_cell_text(std::string_view id, std::string_view label) {
  std::string out = "{\"id\":";
  json::append_string(out, id);
  out.append(",\"label\":");
  json::append_string(out, label);
  out.push_back('}');
  return out;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vantrel::features::deals
