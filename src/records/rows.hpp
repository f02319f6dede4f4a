#pragma once

// Rows of a definition, how a row list is narrowed, the group a status is filed in, the facet
// columns of a page and the assignments of a merchant record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/url.hpp"
#include "records/engine.hpp"
#include "records/page_ref.hpp"

namespace vantrel::records {

// One row as the platform answers it; cells keyed by column, in key order.
struct DefinitionRow {
  std::string id;
  std::map<std::string, Json> cells;
};
VANTREL_RECORD(DefinitionRow, "DefinitionRow", field("id", &R::id), field("cells", &R::cells).or_default())

// The cells to store for one row: the same shape, but `cells` must be given.
struct RowCells {
  std::string id;
  std::map<std::string, Json> cells;
};
VANTREL_RECORD(RowCells, "RowCells", field("id", &R::id), field("cells", &R::cells))

struct RowNarrowing {
  std::optional<std::string> q;
  std::optional<std::map<std::string, std::vector<std::string>>> filters;  // column key to allowed values
  std::optional<std::string> group;
};
VANTREL_RECORD(RowNarrowing, "RowNarrowing", field("q", &R::q), field("filters", &R::filters),
               field("group", &R::group))

// The group a status is moved into; `to` none moves it out of any group.
struct GroupFiling {
  std::optional<std::string> to;
};
VANTREL_RECORD(GroupFiling, "GroupFiling", field("to", &R::to))

struct LeadFacetValue {
  std::string value;
  std::string label;
  int64_t count = 0;
  std::optional<std::string> color;
};
VANTREL_RECORD(LeadFacetValue, "LeadFacetValue", field("value", &R::value), field("label", &R::label),
               field("count", &R::count), field("color", &R::color).omit_none())

struct LeadFacetColumn {
  std::string key;
  std::string label;
  std::vector<LeadFacetValue> values;
};
VANTREL_RECORD(LeadFacetColumn, "LeadFacetColumn", field("key", &R::key), field("label", &R::label),
               field("values", &R::values).or_default())

// The facet columns of a page. The platform sends them either as {columns:[...]} (or that record's
// array form) or as the bare array of columns; both read the same. An array counts as the bare list
// when every element is an object, the empty array included, and as the record's array form
// otherwise.
struct FacetColumns {
  std::vector<LeadFacetColumn> columns;
};

namespace detail {
struct FacetColumnsObject {
  std::vector<LeadFacetColumn> columns;
};
VANTREL_RECORD(FacetColumnsObject, "FacetColumns", field("columns", &R::columns).or_default())
bool is_bare_column_list(const Json& held);
}  // namespace detail

template <class Src>
bool vantrel_read(Src& src, FacetColumns& out) {
  const json::Kind k = src.peek();
  if (k == json::Kind::Error) return false;
  if (k == json::Kind::Array) {
    // Which form an array is in is known only once it has been seen whole.
    Json held;
    if (!src.read_value(held)) return false;
    json::ValueReader sub(held);
    detail::FacetColumnsObject rec;
    const bool ok = detail::is_bare_column_list(held) ? read_into(sub, rec.columns) : read_into(sub, rec);
    if (!ok) return src.fail(sub.error());
    out.columns = std::move(rec.columns);
    return true;
  }
  detail::FacetColumnsObject rec;
  if (!read_into(src, rec)) return false;
  out.columns = std::move(rec.columns);
  return true;
}
inline std::string vantrel_expected(const FacetColumns*) {
  return "struct FacetColumns";
}
inline void vantrel_write(std::string& out, const FacetColumns& f) {
  write_text(out, detail::FacetColumnsObject{f.columns});
}
inline Json vantrel_to_value(const FacetColumns& f) {
  return to_value(vantrel::records::detail::FacetColumnsObject{f.columns});
}

// The answer of the facets route.
struct FacetEnvelope {
  FacetColumns data;
};
VANTREL_RECORD(FacetEnvelope, "FacetEnvelope", field("data", &R::data))

// Who a merchant record is assigned to.
struct Assignment {
  std::optional<std::string> role;
  std::optional<std::string> assignee_type;
  std::optional<int64_t> assignee_id;
  std::optional<std::string> assignee_name;
  std::optional<std::string> assignee_email;
};
VANTREL_RECORD(Assignment, "Assignment", field("role", &R::role), field("assignee_type", &R::assignee_type),
               field("assignee_id", &R::assignee_id), field("assignee_name", &R::assignee_name),
               field("assignee_email", &R::assignee_email))

// The query parameters of a narrowing, already encoded: q, group, then one filter[column]=value per
// value, the columns in byte order of their keys. Empty q and group add nothing.
std::vector<std::string> narrowing_params(const RowNarrowing& narrowing);

// "{path}?{params}" when the narrowing gives parameters, the path unchanged otherwise.
std::string narrowed_path(const RowNarrowing& narrowing, std::string_view path);

// The window, order and narrowing of a row read.
struct RowsWindow {
  bool archived = false;
  uint32_t limit = 0;
  uint64_t offset = 0;  // 64 bits: a page number times a page size can pass the 32-bit range
  std::optional<std::string> sort;
  std::optional<std::string> dir;  // used only together with a usable sort
};

// The row route of a page: "{page route}/rows?limit=..&offset=..[&archived=true][&sort=..[&dir=..]]"
// followed by the narrowing's parameters. A blank board id or definition key is refused.
Route page_rows_route(const PageRef& page, const RowsWindow& window, const RowNarrowing& narrowing);
// The same route as text, or its refusal.
Result<std::string> page_rows_query(const PageRef& page, const RowsWindow& window,
                                    const RowNarrowing& narrowing);

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::DefinitionRow)
VANTREL_RECORD_EXTERN(vantrel::records::RowCells)
VANTREL_RECORD_EXTERN(vantrel::records::RowNarrowing)
VANTREL_RECORD_EXTERN(vantrel::records::GroupFiling)
VANTREL_RECORD_EXTERN(vantrel::records::LeadFacetValue)
VANTREL_RECORD_EXTERN(vantrel::records::LeadFacetColumn)
VANTREL_RECORD_EXTERN(vantrel::records::detail::FacetColumnsObject)
VANTREL_RECORD_EXTERN(vantrel::records::FacetEnvelope)
VANTREL_RECORD_EXTERN(vantrel::records::Assignment)
