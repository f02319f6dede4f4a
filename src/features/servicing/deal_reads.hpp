#pragma once

// What the deals area reads of servicing: the deal-id query of the servicing lists, the object rows
// of a list answer, a deal's payment schedules and the payment row the deal screens show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/document.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "records/engine.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::servicing {

// One payment of a schedule as the deal screens show it; amounts in major units.
struct DealPayment {
  std::string id;
  std::optional<std::string> scheduleId;
  std::string label;
  std::string status;
  std::optional<double> expectedAmount;
  std::optional<double> actualAmount;
  std::optional<double> variance;
  std::optional<double> penaltyAmount;
  std::optional<std::string> method;
  std::optional<std::string> dueDate;
  std::optional<std::string> clearedAt;
  std::optional<std::string> failedAt;
  std::optional<std::string> failureReason;
  std::optional<double> balanceAfter;
};
VANTREL_RECORD(DealPayment, "DealPayment", field("id", &R::id), field("scheduleId", &R::scheduleId),
               field("label", &R::label), field("status", &R::status),
               field("expectedAmount", &R::expectedAmount), field("actualAmount", &R::actualAmount),
               field("variance", &R::variance), field("penaltyAmount", &R::penaltyAmount),
               field("method", &R::method), field("dueDate", &R::dueDate), field("clearedAt", &R::clearedAt),
               field("failedAt", &R::failedAt), field("failureReason", &R::failureReason),
               field("balanceAfter", &R::balanceAfter))

// A payment object of the platform's ledger as a DealPayment; a member of an unexpected type reads as
// missing. Never fails.
DealPayment deal_payment_from_api(const Json& payment);

// The list route filtered to one deal: "facilityId={n}" when the text (untrimmed) is a decimal int64,
// else "dealRowId={text}" with the text percent-encoded.
Route schedule_query(Route list_route, std::string_view deal_id);

// The objects of a list, in order; anything but a list gives an empty list.
Json object_items(Json value);

// The objects of a list whose `rowId` is exactly this text.
Json rows_with_row_id(Json list, std::string_view row_id);
// The same from a list answer's document, for a list that holds every record of the workspace: only
// the kept objects are read into values, every other element is stepped over in the text.
Json rows_with_row_id(const json::Document& list, std::string_view row_id);

// GET v1/payment-schedules filtered to one deal: the answer's `data` (or the answer), as it came.
Result<Json> list_payment_schedules(shell::App& app, std::string_view deal_id);

}  // namespace vantrel::features::servicing
