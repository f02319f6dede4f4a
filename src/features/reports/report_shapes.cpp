/*
 * Turns loosely typed JSON into values the reports feature can use. shape_report_definition copies
 * named members one by one into a new ReportDefinition, so a member it does not read cannot get
 * through. A definition that is not an object, or has no source or no usable measure, is refused;
 * other bad parts are dropped. The helpers above it hand back an empty array or no limit instead
 * of failing.
 */
#include "features/reports/report_shapes.hpp"

#include <algorithm>
#include <limits>

#include "core/json/values.hpp"
#include "core/text.hpp"

namespace vantrel::features::reports {
namespace {

using json::json_trimmed_str;

constexpr int64_t kMaxReportRows = 1000;

// The result is a reference into `object` or to the shared static array, so the loops copy nothing
// and a missing key simply gives no turns. `object` must outlive the use of the reference.
const Json& array_member(const Json& object, const char* key) {
  static const Json empty = Json::array();
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// A whole number above 0 written without fraction or exponent, within the signed 64-bit range.
std::optional<int64_t> row_limit(const Json& definition) {
  auto it = definition.find("limit");
  if (it == definition.end() || !it->is_number_integer()) return std::nullopt;
  // Compared as uint64_t before the cast, because a value past the signed maximum would not fit
  // the result. A limit of 5000 passes and comes back as 1000.
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    if (value == 0 || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::min<int64_t>(static_cast<int64_t>(value), kMaxReportRows);
  }
  const auto value = it->get<int64_t>();
  if (value < 1) return std::nullopt;
  return std::min(value, kMaxReportRows);
}

}  // namespace

std::string report_shape_error(std::string_view description) {
  return fmt::format("the reports service answered a shape this app does not know: {}", description);
}

std::optional<std::string> report_share_url(const Json& published,
                                            const std::optional<std::string>& base_url) {
  if (!published.is_object()) return std::nullopt;
  auto path = published.find("path");
  if (path == published.end() || !path->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim_white_space(path->get_ref<const std::string&>());
  if (trimmed.empty() || !base_url) return std::nullopt;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  // The join adds its own separator, which is why the leading slashes went first: " //r/42 " ends
  // as the base, one "/" and "r/42".
  return fmt::format("{}/{}", *base_url, trimmed);
}

Result<ReportDefinition> shape_report_definition(const Json& definition) {
  if (!definition.is_object()) return fail("The report definition did not survive the trip to the shell.");
  ReportDefinition clean;
  clean.source = json_trimmed_str(definition, "source");
  if (clean.source.empty()) return fail("Pick what to report on first.");

  for (const Json& entry : array_member(definition, "measures")) {
    if (!entry.is_object()) continue;
    std::string field = json_trimmed_str(entry, "field");
    if (field.empty()) continue;
    clean.measures.push_back({std::move(field), text::trimmed_or_none(json_trimmed_str(entry, "agg")),
                              text::trimmed_or_none(json_trimmed_str(entry, "label"))});
  }
  // Tested after the loop, so a list whose entries were all skipped is refused just like a missing
  // one.
  if (clean.measures.empty()) return fail("A report needs at least one measure.");

  std::vector<ReportDimension> dimensions;
  for (const Json& entry : array_member(definition, "dimensions")) {
    if (!entry.is_object()) continue;
    std::string field = json_trimmed_str(entry, "field");
    if (field.empty()) continue;
    dimensions.push_back({std::move(field), text::trimmed_or_none(json_trimmed_str(entry, "period"))});
  }
  // Left unset when no entry was usable, so omit_none drops the key instead of an empty array
  // being sent.
  if (!dimensions.empty()) clean.dimensions = std::move(dimensions);

  std::vector<ReportFilter> filters;
  for (const Json& entry : array_member(definition, "filters")) {
    if (!entry.is_object()) continue;
    std::string field = json_trimmed_str(entry, "field");
    std::string op = json_trimmed_str(entry, "op");
    if (field.empty() || op.empty()) continue;
    ReportFilter filter{std::move(field), std::move(op), std::nullopt};
    // A missing or null value leaves `value` unset but keeps the filter. Since false, 0 and "" are
    // not null, they are copied.
    if (auto value = entry.find("value"); value != entry.end() && !value->is_null()) filter.value = *value;
    filters.push_back(std::move(filter));
  }
  if (!filters.empty()) clean.filters = std::move(filters);

  // An unusable limit is not a refusal: a limit of 0 gives a definition without one.
  clean.limit = row_limit(definition);
  return clean;
}

}  // namespace vantrel::features::reports
