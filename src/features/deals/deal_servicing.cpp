/*
 * Serves the servicing side of a deal as three commands: its outcome, its payment schedules and
 * the payments on them. Each handler trims the deal id, asks the platform, and turns the answer
 * into records or passes the error on. Payments hang off schedules, so reading them starts with
 * the same schedule listing. The handlers share no state.
 */
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/json/integers.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/detail_records.hpp"
#include "features/servicing/servicing.hpp"
#include "features/underwriting/underwriting.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

using api::Method;
using shell::App;

namespace {

// Servicing keeps outcomes by Deals page row id only; a whole-number id names a facility.
Result<std::optional<Json>> get_deal_outcome(std::string id, App& app) {
  // Trimmed before the number test, so the same text is judged, sent and matched.
  const std::string row_id(text::trim_white_space(id));
  if (text::parse_signed_decimal(row_id)) return fail("Servicing is kept for deals on this workspace's Deals page.");
  auto data = api::relay_data(app, Method::get, route("v1/servicing/outcomes").query("rowId", row_id));
  if (!data) return std::unexpected(std::move(data.error()));
  // The answer is narrowed to this row's item; the optional lets "no outcome yet" differ from a
  // failed request.
  return underwriting::find_row_item(std::move(*data), row_id);
}

Result<std::vector<DealSchedule>> list_deal_schedules(std::string id, App& app) {
  auto data = servicing::list_payment_schedules(app, text::trim_white_space(id));
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<DealSchedule> out;
  for (const auto& schedule : servicing::object_items(std::move(*data))) out.push_back(deal_schedule_from_json(schedule));
  return out;
}

// One schedule after the other; any failure drops what was gathered.
Result<std::vector<servicing::DealPayment>> list_deal_payments(std::string id, App& app) {
  auto data = servicing::list_payment_schedules(app, text::trim_white_space(id));
  if (!data) return std::unexpected(std::move(data.error()));
  std::vector<servicing::DealPayment> out;
  for (const auto& schedule : servicing::object_items(std::move(*data))) {
    const auto member = schedule.find("id");
    // The id goes into the next request's path, so it must be an exact integer. One schedule
    // without it fails the whole list instead of leaving a silent gap.
    const auto schedule_id = member == schedule.end() ? std::nullopt : json::exact_i64(*member);
    if (!schedule_id) return fail("A payment schedule on this deal came back without its id.");
    // One request per schedule: three schedules mean three payment reads after the listing.
    // Payments keep the order of their schedules.
    auto payments = api::relay_data(app, Method::get, route("v1/payment-schedules/{}/payments", *schedule_id));
    if (!payments) return std::unexpected(std::move(payments.error()));
    for (const auto& payment : servicing::object_items(std::move(*payments)))
      out.push_back(servicing::deal_payment_from_api(payment));
  }
  return out;
}

}  // namespace

void register_deal_servicing_commands(shell::CommandTable& t) {
  // The names follow the handler's parameters in order; change both together.
  t.async("get_deal_outcome", get_deal_outcome, {"id", "app"});
  t.async("list_deal_schedules", list_deal_schedules, {"id", "app"});
  t.async("list_deal_payments", list_deal_payments, {"id", "app"});
}

}  // namespace vantrel::features::deals
