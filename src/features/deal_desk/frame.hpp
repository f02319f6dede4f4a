#pragma once

// The frame every deal-desk command shares: the deal row routes under the fixed key "deals", the two
// requests that hand back an answer's `data`, and the reading of such a value as a record, its failure
// worded for the record's family.

#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "records/engine.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deal_desk {

// v1/definitions/deals/rows/{row}/{suffix}; the suffix's own "{}" placeholders take `more`, in order.
Route deal_row_route(std::string_view suffix, RouteValue row, std::vector<RouteValue> more = {});

// A route's refusal (a blank id), for a command that must refuse before an earlier request of its own.
Result<void> route_ready(const Route& route);

// GET or POST on the route; the answer's `data` when it is an object that has one, the answer otherwise.
Result<Json> deal_desk_get(shell::App& app, const Route& route);
Result<Json> deal_desk_post(shell::App& app, const Route& route, Json body);

// The families of records the deal desk reads, each with its own sentence around the reader's text.
enum class Shape { envelope, document, executed_document };
Failure shape_failure(Shape shape, std::string reader_error);

// The unwrapped answer read as T; a failed request passes its sentence through.
template <class T>
Result<T> read_shape(Result<Json> answer, Shape shape) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto read = records::from_value<T>(*answer);
  if (!read) return std::unexpected(shape_failure(shape, std::move(read.error().message)));
  return read;
}

}  // namespace vantrel::features::deal_desk
