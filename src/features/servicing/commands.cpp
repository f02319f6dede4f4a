/*
 * Registers the servicing commands and holds the handlers for those that mostly turn their
 * arguments into one platform request. A handler builds a route, sends it through relay or
 * relay_data and hands the answer back. The delinquency handlers also translate between the page's
 * keys and the ledger's, while obligations, cash flows and transfers are handled as JSON text, so
 * long lists are not built as values. Input that can be checked here, such as an outcome, an
 * amount or a debt schedule id, is refused before a request is sent. No handler keeps state
 * between calls; what they share comes in through `app`.
 */
#include "features/servicing/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/relay.hpp"
#include "core/json/written.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "features/servicing/actions.hpp"
#include "features/servicing/bank_link.hpp"
#include "features/servicing/deal_reads.hpp"
#include "features/servicing/ledger.hpp"
#include "shell/arguments.hpp"

namespace vantrel::features::servicing {

namespace {

using api::Method;
using api::relay;
using api::relay_data;
using shell::App;

// --- Payment stubs: taking payments and ACH authorizations are not offered yet -------------------

Result<Json> initiate_payment(std::string /*payment_id*/, std::optional<int64_t> /*amount_cents*/) {
  return fail("Taking a payment isn't available on this account yet.");
}
// Answers an empty list, not an error, so a screen that lists authorizations shows none.
Result<Json> list_servicing_authorizations(std::string /*schedule_id*/) {
  return Json::array();
}
Result<Json> create_servicing_authorization(std::string /*schedule_id*/, Json /*input*/) {
  return fail("Sending an ACH authorization isn't available on this account yet.");
}

// --- A deal's obligations and cash flows ---------------------------------------------------------

// A deal's whole history of obligations or cash flows, converted from the answer's text.
Result<json::WrittenJson> deal_list(App& app, std::string_view list, std::string_view deal_id, KeyAliases aliases) {
  // schedule_query picks the filter from the id's form: "42" asks for facilityId=42, a UUID for
  // dealRowId. ListItems::objects leaves out list elements that are not objects.
  auto rows =
      ledger_list_text(app, schedule_query(make_route(list, {}), deal_id), aliases, ListItems::objects);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return json::WrittenJson{std::move(*rows)};
}
Result<json::WrittenJson> list_deal_obligations(std::string id, App& app) {
  return deal_list(app, "v1/obligations", id, obligation_aliases);
}
Result<json::WrittenJson> list_deal_cash_flows(std::string id, App& app) {
  return deal_list(app, "v1/cash-flows", id, cash_flow_aliases);
}

// --- Delinquencies -------------------------------------------------------------------------------

constexpr std::string_view kOutcomes[] = {"cured", "written_off", "settled"};

// The form goes out in the ledger's shape and the answer comes back in the page's, so the caller
// never handles cents: an `amount` of 12.5 is sent as `amountMinor` 1250.
Result<Json> open_deal_delinquency(std::string id, shell::JsonObject fields, App& app) {
  auto body = to_ledger_shape(Json(std::move(fields)));
  // A form value that can't be converted, such as text under an amount key, ends the command
  // before anything is sent.
  if (!body) return body;
  // Set after the conversion, so that neither is converted and neither can be overridden by the form.
  (*body)["definitionKey"] = "deals";
  (*body)["rowId"] = id;
  auto answer = relay_data(app, Method::post, route("v1/servicing/delinquencies"), std::move(*body));
  if (answer) page_shape_from_api(*answer);
  return answer;
}

// The answer lists the delinquencies of every deal in the workspace; only the asked deal's become values.
Result<Json> list_deal_delinquencies(std::string id, App& app) {
  // Kept as PassedOn, so that the filter below scans the answer's text and the rows of other deals
  // are never built as values.
  api::PassedOn answer = relay_data(app, Method::get, route("v1/servicing/delinquencies"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The platform's own `rowId` picks the deal's rows, before any key is renamed.
  Json rows = rows_with_row_id(*answer, id);
  page_shape_from_api(rows);
  return object_items(std::move(rows));
}

// The interface sends the amount as the text typed in an optional field: none, null or blank means
// no amount; anything else must read as cents.
Result<Json> resolve_delinquency(std::string delinquency_id, std::string status, std::optional<std::string> amount,
                                 std::optional<std::string> notes, App& app) {
  // The match is exact and case-sensitive: "Cured" is refused, and so is an empty status.
  if (std::find(std::begin(kOutcomes), std::end(kOutcomes), status) == std::end(kOutcomes)) {
    return fail("A delinquency ends as cured, written_off or settled.");
  }
  // `notes` is sent even when none were given, as empty text; a null would be dropped by the
  // conversion in delinquency_request.
  Json body = {{"notes", notes.value_or("")}, {"status", status}};
  if (amount && !text::trim_white_space(*amount).empty()) {
    // parse_amount_minor reads a Json value, so the typed text is wrapped in one first.
    const Json typed(*amount);
    const auto cents = parse_amount_minor(&typed, "The resolution amount");
    if (!cents) return std::unexpected(cents.error());
    // The cents go under `amountMinor`, which is not one of the ledger's amount keys, so
    // delinquency_request sends them unchanged. Under `amount` they would be taken for major units
    // and 1250 would become 125000.
    body["amountMinor"] = *cents;
  }
  return delinquency_request(app, delinquency_id, "resolve", std::move(body));
}

api::PassedOn app_sweep_delinquencies(App& app) {
  return relay(app, Method::post, route("v1/servicing/delinquencies/sweep"), Json::object());
}

// --- Payments onboarding and transfers -----------------------------------------------------------

api::PassedOn app_finix_onboard(App& app, Json onboarding) {
  // The onboarding data skips to_ledger_shape: its keys are not renamed here and its amounts are
  // not turned into cents.
  return relay_data(app, Method::post, route("v1/finix/onboard"), std::move(onboarding));
}

// Transfers answer as {"identity": the answer's identity, "transfers": its data}, both copied from the
// answer's written text: the list is never read into a value.
Result<json::WrittenJson> app_finix_transfers(App& app, std::optional<int64_t> deal_id,
                                              std::optional<int64_t> payment_id, std::optional<int64_t> payout_id) {
  // relay is used instead of relay_data because `identity` stands beside `data` in the answer, and
  // both are needed.
  api::PassedOn answer = relay(
      app, Method::get,
      route("v1/finix/transfers").query("deal", deal_id).query("payment", payment_id).query("payout", payout_id));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string written = answer->write();
  // Written, the object holds each member once: its last `data` and `identity`, as a value would.
  constexpr std::string_view keys[] = {"data", "identity"};
  std::optional<std::string_view> found[2];
  // `found` follows the order of `keys`: found[0] is `data`, found[1] is `identity`. Both are
  // views into `written`, so `written` must stay unchanged until they have been used.
  json::find_members(written, keys, found);
  // Copied out now, because the edits to `written` below would overwrite the text this view points
  // at. An answer without an identity gives null.
  const std::string identity(found[1].value_or("null"));
  // The position is kept as an offset, since the view itself is no use once `written` changes.
  const size_t transfers_at = found[0] ? found[0]->data() - written.data() : 0;
  const size_t transfers_size = found[0] ? found[0]->size() : 0;
  // The answer is made in the text the list was written in, so the list is never copied again.
  const std::string head = R"({"identity":)" + identity + R"(,"transfers":)";
  // A JSON value has at least one character, so size zero means there was no `data` at all, which
  // gives an empty list. A `data` of null has size four and is copied as null.
  if (transfers_size == 0) {
    written = head + "[]";
  } else {
    // The tail is cut before the front is replaced, because the offsets only fit the original
    // text. With {"data":[1],"identity":"x"} the list is at 8 with size 3: resizing to 11 leaves
    // {"data":[1], and replacing the first 8 characters gives {"identity":"x","transfers":[1].
    written.resize(transfers_at + transfers_size);
    written.replace(0, transfers_at, head);
  }
  // Both branches leave the object open, so the closing brace is added once here.
  written.push_back('}');
  return json::WrittenJson{std::move(written)};
}

api::PassedOn app_finix_collect_payment(App& app, int64_t payment_id) {
  return relay_data(app, Method::post, route("v1/payments/{}/collect", payment_id), Json::object());
}

api::PassedOn app_finix_withdraw_payout(App& app, int64_t payout_id) {
  return relay_data(app, Method::post, route("v1/accounting/payouts/{}/withdraw", payout_id), Json::object());
}

// --- Debt schedules ------------------------------------------------------------------------------

bool is_uuid_text(std::string_view text) {
  // 32 hex digits and 4 dashes. Only the form is checked, in either letter case, not the UUID's
  // version.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The dashes follow groups of 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// What an action comes down to: the request to make and whether the caller's body goes with it.
struct DebtScheduleCall {
  Method method;
  Route route;
  bool sends_body;
};

// The order of the checks decides which error is shown. The deal id is checked for each action,
// the schedule id only for `save` and `issue`, so `list` and `create` work without one and ignore
// one that is given. An unknown action is reported as such even when the schedule id is missing
// too.
Result<DebtScheduleCall> debt_schedule_route(std::string_view deal_id, std::string_view action,
                                             const std::optional<std::string>& schedule_id) {
  if (!is_uuid_text(deal_id)) return fail("Invalid deal id.");
  const auto deal = route_id("deal", deal_id);
  if (action == "list") return DebtScheduleCall{Method::get, route("v1/definitions/deals/rows/{}/debt-schedules", deal), false};
  if (action == "create") {
    return DebtScheduleCall{Method::post, route("v1/definitions/deals/rows/{}/debt-schedules", deal), true};
  }
  // Refused with a message of their own, so that they don't read as unknown actions.
  if (action == "share" || action == "revoke") {
    return fail("This action is not available for this workspace's signing service.");
  }
  if (action != "save" && action != "issue") return fail("Unknown debt schedule action.");
  if (!schedule_id || !is_uuid_text(*schedule_id)) return fail("Invalid debt schedule id.");
  const auto schedule = route_id("debt schedule", *schedule_id);
  // `save` patches the schedule itself; `issue`, the one action left after it, posts to a route
  // below the schedule.
  if (action == "save") {
    return DebtScheduleCall{Method::patch, route("v1/definitions/deals/rows/{}/debt-schedules/{}", deal, schedule),
                            true};
  }
  return DebtScheduleCall{Method::post,
                          route("v1/definitions/deals/rows/{}/debt-schedules/{}/issue", deal, schedule), true};
}

api::PassedOn debt_schedule_request(App& app, std::string id, std::string action,
                                    std::optional<std::string> schedule_id, Json body) {
  auto call = debt_schedule_route(id, action, schedule_id);
  if (!call) return std::unexpected(call.error());
  // For `list` the body is left out whatever the caller passed, since that request is a GET.
  return relay_data(app, call->method, call->route,
                    call->sends_body ? std::optional<Json>(std::move(body)) : std::nullopt);
}

// --- A deal's linked banks -----------------------------------------------------------------------

api::PassedOn deal_plaid_monitoring_request(App& app, std::string_view row_id, std::optional<Json> body) {
  const auto path = route("v1/definitions/deals/rows/{}/plaid/monitoring", route_id("row", row_id));
  // Having a body makes the request a PUT, having none a GET. Moving from an optional leaves it
  // engaged, so the method comes out the same whichever argument is evaluated first.
  return relay_data(app, body ? Method::put : Method::get, path, std::move(body));
}
api::PassedOn app_deal_plaid_monitoring(App& app, std::string row_id) {
  return deal_plaid_monitoring_request(app, row_id, std::nullopt);
}
// No `enabled` means null: the deal goes back to the workspace's default.
api::PassedOn app_set_deal_plaid_monitoring(App& app, std::string row_id, std::optional<bool> enabled) {
  // The null has to reach the platform, so this body must not go through to_ledger_shape, which
  // drops null members.
  return deal_plaid_monitoring_request(app, row_id, Json{{"enabled", enabled ? Json(*enabled) : Json(nullptr)}});
}
api::PassedOn app_deal_plaid_items(App& app, std::string row_id) {
  return relay_data(app, Method::get,
                    route("v1/definitions/deals/rows/{}/plaid/items", route_id("row", row_id)));
}

}  // namespace

// The names in each list stand in the order of the handler's parameters, and `app` takes the place
// of the App& parameter, first in some handlers and last in others. Reordering a handler's
// parameters means reordering its names here. The compiler can't catch a slip between neighbours
// of one type, such as `dealId` and `paymentId` of app_finix_transfers.
void register_commands(shell::CommandTable& t) {
  t.async("create_cash_flow", create_cash_flow, {"input", "app"});
  t.async("cash_flow_action", cash_flow_action, {"cashFlowId", "action", "input", "app"});
  t.async("create_obligation", create_obligation, {"input", "app"});
  t.async("obligation_action", obligation_action, {"obligationId", "action", "input", "app"});
  t.async("payment_action", payment_action, {"paymentId", "action", "input", "app"});
  t.async("schedule_action", schedule_action, {"scheduleId", "action", "reason", "app"});
  t.async("schedule_reconciliation", schedule_reconciliation, {"scheduleId", "app"});
  t.async("record_delinquency_contact", record_delinquency_contact,
          {"delinquencyId", "method", "result", "notes", "app"});
  t.async("initiate_payment", initiate_payment, {"paymentId", "amountCents"});
  t.async("list_servicing_authorizations", list_servicing_authorizations, {"scheduleId"});
  t.async("create_servicing_authorization", create_servicing_authorization, {"scheduleId", "input"});
  t.async("list_deal_obligations", list_deal_obligations, {"id", "app"});
  t.async("list_deal_cash_flows", list_deal_cash_flows, {"id", "app"});
  t.async("open_deal_delinquency", open_deal_delinquency, {"id", "fields", "app"});
  t.async("list_deal_delinquencies", list_deal_delinquencies, {"id", "app"});
  t.async("resolve_delinquency", resolve_delinquency, {"delinquencyId", "status", "amount", "notes", "app"});
  t.async("app_sweep_delinquencies", app_sweep_delinquencies, {"app"});
  t.async("app_finix_onboard", app_finix_onboard, {"app", "onboarding"});
  t.async("app_finix_transfers", app_finix_transfers, {"app", "dealId", "paymentId", "payoutId"});
  t.async("app_finix_collect_payment", app_finix_collect_payment, {"app", "paymentId"});
  t.async("app_finix_withdraw_payout", app_finix_withdraw_payout, {"app", "payoutId"});
  t.async("debt_schedule_request", debt_schedule_request, {"app", "id", "action", "scheduleId", "body"});
  t.async("app_deal_plaid_monitoring", app_deal_plaid_monitoring, {"app", "rowId"});
  t.async("app_set_deal_plaid_monitoring", app_set_deal_plaid_monitoring, {"app", "rowId", "enabled"});
  t.async("app_deal_plaid_items", app_deal_plaid_items, {"app", "rowId"});
}

}  // namespace vantrel::features::servicing
