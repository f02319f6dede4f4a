/*
 * Turns a page reference, a window and a narrowing into the route of a row read. The narrowing's
 * parameters are encoded once, by narrowing_params, and both narrowed_path and page_rows_route
 * append them as they are. The shape test that the facet reader in the header relies on sits here
 * too.
 */
#include "records/rows.hpp"

#include <fmt/format.h>

#include "core/url.hpp"

namespace vantrel::records {

namespace detail {

// One element that is not an object settles it: [{..}, 3] fails at the 3 and is read as the
// record's array form.
bool is_bare_column_list(const Json& held) {
  for (const auto& element : held) {
    if (!element.is_object()) return false;
  }
  return true;
}

}  // namespace detail

std::vector<std::string> narrowing_params(const RowNarrowing& narrowing) {
  std::vector<std::string> out;
  if (narrowing.q && !narrowing.q->empty()) out.push_back("q=" + encode_query_value(*narrowing.q));
  if (narrowing.group && !narrowing.group->empty())
    out.push_back("group=" + encode_query_value(*narrowing.group));
  if (narrowing.filters) {
    // std::map keeps its keys in byte order, which is the order the parameters go out in.
    for (const auto& [column, values] : *narrowing.filters) {
      // Each value becomes a parameter of its own: a column with values a and b gives
      // filter[column]=a and filter[column]=b, and one with no values gives nothing. An empty
      // value is still sent, unlike an empty q.
      const std::string name = encode_query_value(column);
      for (const auto& v : values) out.push_back(fmt::format("filter[{}]={}", name, encode_query_value(v)));
    }
  }
  return out;
}

std::string narrowed_path(const RowNarrowing& narrowing, std::string_view path) {
  return path_with_query(path, narrowing_params(narrowing));
}

Route page_rows_route(const PageRef& page, const RowsWindow& window, const RowNarrowing& narrowing) {
  Route r = page.kind == PageRef::Kind::Definition
                ? route("v1/definitions/{}/rows", route_key("definition", page.id))
                : route("v1/boards/{}/rows", route_id("board", page.id));
  // Limit and offset are sent even when they are zero.
  r.query("limit", window.limit).query("offset", window.offset);
  if (window.archived) r.query("archived", true);
  if (window.sort && !window.sort->empty()) {
    r.query("sort", *window.sort);
    if (window.dir && !window.dir->empty()) r.query("dir", *window.dir);
  }
  // Already encoded, hence encoded_query and not query.
  return std::move(r.encoded_query(narrowing_params(narrowing)));
}

Result<std::string> page_rows_query(const PageRef& page, const RowsWindow& window,
                                    const RowNarrowing& narrowing) {
  return page_rows_route(page, window, narrowing).text();
}

}  // namespace vantrel::records

// FacetColumns has no line here: its hand-written functions go through FacetColumnsObject.
VANTREL_RECORD_INSTANTIATE(vantrel::records::DefinitionRow)
VANTREL_RECORD_INSTANTIATE(vantrel::records::RowCells)
VANTREL_RECORD_INSTANTIATE(vantrel::records::RowNarrowing)
VANTREL_RECORD_INSTANTIATE(vantrel::records::GroupFiling)
VANTREL_RECORD_INSTANTIATE(vantrel::records::LeadFacetValue)
VANTREL_RECORD_INSTANTIATE(vantrel::records::LeadFacetColumn)
VANTREL_RECORD_INSTANTIATE(vantrel::records::detail::FacetColumnsObject)
VANTREL_RECORD_INSTANTIATE(vantrel::records::FacetEnvelope)
VANTREL_RECORD_INSTANTIATE(vantrel::records::Assignment)
