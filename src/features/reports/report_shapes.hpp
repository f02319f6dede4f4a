#pragma once

// The reports service's answers and definitions: the shape check every report command makes of an
// answer, the public link of a new share, and the clean copy of a report definition that is the only
// form of it ever sent.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::features::reports {

// "the reports service answered a shape this app does not know: {reader's description}"
std::string report_shape_error(std::string_view description);

// Reads `data` as R only to prove its shape, and hands the same value back unchanged, keys the record
// does not name included.
template <class R>
Result<Json> require_report_shape(Json data) {
  if (auto read = records::from_value<R>(data); !read) return fail(report_shape_error(read.error().message));
  return data;
}

// The same check of a received answer's `data`, read straight from the text it came as, and the
// document handed back unchanged: no value of the whole is made, and a row is stepped over by the
// document's positions once it is seen to be an object. A text the strict reader does not
// read as R (a member of R given twice, which a value keeps the last of) is checked as that value,
// whose reading and sentence are the ones that count.
template <class R>
Result<json::Document> require_report_shape(json::Document data) {
  const auto read = data.read_text([](json::TextReader& reader) {
    R record{};
    return records::read_into(reader, record);
  });
  if (read == true) return data;
  if (auto checked = require_report_shape<R>(data.to_json()); !checked) return std::unexpected(std::move(checked.error()));
  return data;
}

// "{base}/{path}" for a publish answer's trimmed `path` (its leading "/" dropped); none without a
// usable path or base URL.
std::optional<std::string> report_share_url(const Json& published,
                                            const std::optional<std::string>& base_url);

struct ReportMeasure {
  std::string field;
  std::optional<std::string> agg;
  std::optional<std::string> label;
};
VANTREL_RECORD(ReportMeasure, "ReportMeasure", field("field", &R::field), field("agg", &R::agg).omit_none(),
               field("label", &R::label).omit_none())

struct ReportDimension {
  std::string field;
  std::optional<std::string> period;
};
VANTREL_RECORD(ReportDimension, "ReportDimension", field("field", &R::field),
               field("period", &R::period).omit_none())

struct ReportFilter {
  std::string field;
  std::string op;
  std::optional<Json> value;  // as the editor gave it; left out when null
};
VANTREL_RECORD(ReportFilter, "ReportFilter", field("field", &R::field), field("op", &R::op),
               field("value", &R::value).omit_none())

// The clean definition, in the member order the reports service reads.
struct ReportDefinition {
  std::string source;
  std::vector<ReportMeasure> measures;
  std::optional<std::vector<ReportDimension>> dimensions;
  std::optional<std::vector<ReportFilter>> filters;
  std::optional<int64_t> limit;
};
VANTREL_RECORD(ReportDefinition, "ReportDefinition", field("source", &R::source),
               field("measures", &R::measures), field("dimensions", &R::dimensions).omit_none(),
               field("filters", &R::filters).omit_none(), field("limit", &R::limit).omit_none())

// The editor's definition checked and cleaned: texts trimmed, unusable entries dropped, the row limit
// capped at 1000. Refusals, in this order: "The report definition did not survive the trip to the
// shell.", "Pick what to report on first.", "A report needs at least one measure.".
Result<ReportDefinition> shape_report_definition(const Json& definition);

}  // namespace vantrel::features::reports
