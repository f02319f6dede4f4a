/*
 * Holds the pieces the deal desk's commands share: building routes under a deal's row, sending
 * requests whose "data" is wanted, and wording the failure for an answer of the wrong shape.
 */
#include "features/deal_desk/frame.hpp"

#include <fmt/format.h>

#include "features/deal_desk/deals_page.hpp"

namespace vantrel::features::deal_desk {

// The suffix is a pattern whose own placeholders are filled from more, in order, after the page
// key and the row. "merchant-invitations/{}" therefore needs exactly one extra value.
Route deal_row_route(std::string_view suffix, RouteValue row, std::vector<RouteValue> more) {
  std::string pattern = "v1/definitions/{}/rows/{}/";
  pattern.append(suffix);
  std::vector<RouteValue> values{route_key("definition", kDealsKey), std::move(row)};
  values.insert(values.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return make_route(pattern, values);
}

Result<void> route_ready(const Route& route) {
  // The text is built only to bring out its error, so a caller can refuse a bad id before doing
  // other work.
  auto text = route.text();
  if (!text) return std::unexpected(std::move(text.error()));
  return {};
}

Result<Json> deal_desk_get(shell::App& app, const Route& route) {
  return api::relay_data(app, api::Method::get, route);
}

Result<Json> deal_desk_post(shell::App& app, const Route& route, Json body) {
  return api::relay_data(app, api::Method::post, route, std::move(body));
}

// Without a default case, a compiler can warn about a new shape that is not handled; the final
// return covers executed documents and keeps every path returning.
Failure shape_failure(Shape shape, std::string reader_error) {
  switch (shape) {
    case Shape::envelope:
      return Failure{fmt::format("unexpected envelope shape: {}", reader_error)};
    case Shape::document:
      return Failure{fmt::format("unexpected document shape: {}", reader_error)};
    case Shape::executed_document:
      break;
  }
  return Failure{fmt::format("unexpected executed-document shape: {}", reader_error)};
}

}  // namespace vantrel::features::deal_desk
