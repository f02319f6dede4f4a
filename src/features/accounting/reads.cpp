// The ledger's reads: the deal list and a deal's seven views, the dashboard and the member's own
// availability, and the plain record lists. Each read adds the member's visibility.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/relay.hpp"
#include "core/ids.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "core/money.hpp"
#include "features/accounting/commands.hpp"
#include "features/accounting/readers.hpp"
#include "features/accounting/values.hpp"
#include "features/accounting/visibility.hpp"
#include "shell/app.hpp"

namespace vantrel::features::accounting {

namespace {

using api::Method;
using api::relay_data;
using json::int_field_or_zero;
using shell::App;

// Each read here turns the member's request into one or two GET requests to the ledger, has the
// readers reshape the answer into the page's rows, and attaches the visibility. A ledger refusal
// is returned as it came and ends the read. Most reads finish through load_accounting_visibility,
// which receives the completed page. Where the member's access decides what to ask for or must be
// shown as a flag, fetch_accounting_access is called directly and the same access then goes to
// accounting_scopes. Nothing is kept between calls.
constexpr int64_t kDealPageSize = 50;
constexpr int64_t kMaxDealPageSize = 500;
// Sent as the limit for splits, for a deal's allocations and for the table's limited lists. No
// follow-up request is made for records past it.
constexpr int kRecordLimit = 200;

// The one way out to the ledger for every read here, which keeps them all GET requests.
Result<Json> get_data(App& app, const Route& route) {
  return relay_data(app, Method::get, route);
}

// Shared by the payouts and availability views, which both want the deal's splits whatever the
// party kind.
Route deal_splits_of(int64_t deal_id) {
  return route("v1/accounting/deal-splits").query("dealId", deal_id).query("limit", kRecordLimit);
}

// --- One deal's views ----------------------------------------------------------------------------

Json open_balances(const Json& deal) {
  // Static because rollup below is a reference: it needs an object that outlives the statement.
  // With no usable rollup the collected figures read as zero, so the full due amount stays open.
  static const Json kNone = Json::object();
  const Json* rollup_member = member(deal, "rollup");
  const Json& rollup = rollup_member && rollup_member->is_object() ? *rollup_member : kNone;
  const auto open = [&](std::string_view due, std::string_view collected) {
    return format_minor_units(saturating_sub(int_field_or_zero(deal, due), int_field_or_zero(rollup, collected)));
  };
  return {{"commission", open("commissionMinor", "commissionCollectedMinor")},
          {"psf", open("psfMinor", "psfCollectedMinor")}};
}

Result<Json> reconciliation_view(App& app, int64_t deal_id, const std::optional<std::string>& scope) {
  // The access decides whether the allocations are asked for at all.
  const AccountingAccess access = fetch_accounting_access(app);
  if (!access.read_books) {
    // A member without the books gets an empty list and no open_balances member at all, and the
    // ledger is asked for neither allocations nor the deal.
    return Json{{"allocations", Json::array()}, {"visibility", accounting_scopes(scope, access)}};
  }
  auto allocations =
      get_data(app, route("v1/accounting/allocations").query("dealId", deal_id).query("limit", kRecordLimit));
  if (!allocations) return allocations;
  auto deal = get_data(app, route("v1/accounting/deals/{}", deal_id));
  if (!deal) return deal;
  Json page = {{"allocations", map_json_array(*allocations, allocation_from_json)}, {"open_balances", open_balances(*deal)}};
  return load_accounting_visibility(app, scope, std::move(page));
}

Result<Json> detail_view(App& app, int64_t deal_id, const std::optional<std::string>& scope) {
  auto detail = get_data(app, route("v1/accounting/deals/{}/detail", deal_id));
  if (!detail) return detail;
  const Json* deal = member(*detail, "deal");
  // A list missing from the answer becomes a null value, which map_json_array turns into [], so
  // the page has all its lists whatever the ledger left out.
  const auto list = [&](std::string_view key, Reader reader) {
    const Json* v = member(*detail, key);
    return map_json_array(v ? *v : Json(), reader);
  };
  // A missing deal is likewise read from null and gives a row of defaults, not a refusal.
  Json page = {{"deal", accounting_deal_from_json(deal ? *deal : Json())},
               {"splits", list("splits", deal_split_from_json)},
               {"costs", list("costs", deal_cost_from_json)},
               {"allocations", list("allocations", allocation_from_json)}};
  return load_accounting_visibility(app, scope, std::move(page));
}

// --- The dashboard and the member's availability -------------------------------------------------

std::span<const Json> stakes_of(const Json& availability) {
  const Json* deals = member(availability, "deals");
  if (!deals || !deals->is_array()) return {};
  return {deals->get_ref<const Json::array_t&>().data(), deals->size()};
}

// Adds one minor-unit member over the stakes. A stake without it counts as zero, and the sum stops
// at the integer limit where it would otherwise overflow.
int64_t stake_sum(std::span<const Json> stakes, std::string_view key) {
  int64_t sum = 0;
  for (const Json& stake : stakes) sum = saturating_add(sum, int_field_or_zero(stake, key));
  return sum;
}

// One dashboard figure: the row's key, the ledger's key, and whether the value is money. An amount
// goes out through format_minor_units, while a count stays a plain integer.
struct BooksFigure {
  std::string_view out;
  std::string_view in;
  bool amount;
};

constexpr BooksFigure kBooksFigures[] = {
    {"total_deals", "deals", false},
    {"total_funded_amount", "fundedMinor", true},
    {"total_commission", "commissionMinor", true},
    {"total_commission_collected", "commissionCollectedMinor", true},
    {"total_available", "availableMinor", true},
    {"total_outstanding", "outstandingMinor", true},
    {"total_costs", "costsMinor", true},
    {"deals_on_hold", "dealsOnHold", false},
    {"deals_defaulted", "dealsDefaulted", false},
    {"deals_past_sla", "dealsPastSla", false},
    {"unreconciled_transactions", "unreconciledTransactions", false},
    {"pending_withdrawals", "pendingPayouts", false},
};

// A total the ledger did not send still appears, as zero, so the dashboard has the same keys each
// time.
Json books_dashboard(const Json& totals) {
  Json out = Json::object();
  for (const auto& f : kBooksFigures) {
    const int64_t value = int_field_or_zero(totals, f.in);
    out[f.out] = f.amount ? Json(format_minor_units(value)) : Json(value);
  }
  return out;
}

// The dashboard for a member without the books, built from their own stakes. Its "personal" member
// is absent from the books version, which tells the two shapes apart.
Json personal_dashboard(const Json& availability) {
  const auto stakes = stakes_of(availability);
  std::vector<int64_t> deal_ids;
  int64_t on_hold = 0;
  for (const Json& stake : stakes) {
    // A stake whose deal id cannot be read is left out of the deal count, but its amounts still go
    // into the sums below.
    if (const Json* deal = member(stake, "dealId"))
      if (auto id = json::lenient_i64(*deal)) deal_ids.push_back(*id);
    const Json* held = member(stake, "isHeld");
    if (held && held->is_boolean() && held->get<bool>()) ++on_hold;
  }
  // std::unique drops only neighbouring repeats, so the ids must be sorted first. Ids 7, 3, 7
  // become 3, 7, 7 and count as 2 deals.
  std::ranges::sort(deal_ids);
  const auto distinct = std::ranges::distance(deal_ids.begin(), std::unique(deal_ids.begin(), deal_ids.end()));
  return {{"personal", true},
          {"total_deals", static_cast<int64_t>(distinct)},
          {"total_commission", format_minor_units(stake_sum(stakes, "entitledMinor"))},
          {"total_commission_collected", format_minor_units(stake_sum(stakes, "collectedMinor"))},
          {"total_drawn", format_minor_units(stake_sum(stakes, "drawnMinor"))},
          {"total_pending", format_minor_units(stake_sum(stakes, "pendingMinor"))},
          {"total_available", format_minor_units(int_field_or_zero(availability, "availableMinor"))},
          {"deals_on_hold", on_hold}};
}

// --- The record lists ----------------------------------------------------------------------------

struct Collection {
  std::string_view word;
  std::string_view path;
  std::string_view party_kind;  // a fixed pair before the limit, when not empty
  bool limited;                 // asks for at most 200 records
  bool by_deal;                 // honours the deal filter
  Reader reader;
};

// Syndications are the deal-splits records narrowed by party kind, with the same path and reader.
// Bank transactions and exceptions do not take the deal filter, so a deal id given with them is
// checked but never sent.
constexpr Collection kCollections[] = {
    {"bank-transactions", "v1/accounting/bank-transactions", "", true, false, bank_transaction_from_json},
    {"deal-costs", "v1/accounting/deal-costs", "", true, true, deal_cost_from_json},
    {"deal-splits", "v1/accounting/deal-splits", "", true, true, deal_split_from_json},
    {"syndications", "v1/accounting/deal-splits", "syndicator", true, true, deal_split_from_json},
    {"allocations", "v1/accounting/allocations", "", true, true, allocation_from_json},
    {"withdrawals", "v1/accounting/payouts", "", true, true, payout_request_from_json},
    {"exceptions", "v1/accounting/exceptions", "", false, false, exception_from_json},
};

}  // namespace

// The requested page is ignored: one page is fetched and the answer says page 1.
Result<Json> list_accounting_deals(std::optional<std::string> scope, std::optional<int64_t> /*page*/,
                                   std::optional<int64_t> page_size, std::optional<Json> filters, App& app) {
  if (auto ok = parse_accounting_view(scope); !ok) return std::unexpected(ok.error());
  // No size gives 50; a size outside the range is pulled in and not refused, so 0 asks for 1 and
  // 900 asks for 500.
  const int64_t limit = page_size ? std::clamp<int64_t>(*page_size, 1, kMaxDealPageSize) : kDealPageSize;
  const Json filter = filters && filters->is_object() ? *filters : Json::object();

  Route deals = route("v1/accounting/deals").query("limit", limit);
  if (const std::string status = json::json_trimmed_str(filter, "status"); !status.empty())
    deals.query("status", status);
  // Both true and false are sent on, since false is a filter too. A flag that is absent or not a
  // boolean adds nothing to the query.
  for (const auto& [key, pair] : {std::pair{"hold_active", "onHold"}, std::pair{"is_past_sla", "pastSla"}}) {
    const Json* flag = member(filter, key);
    if (flag && flag->is_boolean()) deals.query(pair, flag->get<bool>());
  }
  auto answer = get_data(app, deals);
  if (!answer) return answer;

  Json rows = map_json_array(*answer, accounting_deal_from_json);
  // Only an explicit false filters, and it works on the mapped rows after the ledger has applied
  // the limit. A page can therefore hold fewer rows than the limit, and total counts the rows
  // left. A row whose is_paid_out is not a boolean is kept.
  if (const Json* paid = member(filter, "is_paid_out"); paid && paid->is_boolean() && !paid->get<bool>()) {
    Json kept = Json::array();
    for (Json& row : rows) {
      const Json* out = member(row, "is_paid_out");
      if (!(out && out->is_boolean() && out->get<bool>())) kept.push_back(std::move(row));
    }
    rows = std::move(kept);
  }
  const auto total = static_cast<int64_t>(rows.size());
  Json page = {{"deals", std::move(rows)}, {"pagination", {{"total", total}, {"limit", limit}, {"page", 1}}}};
  return load_accounting_visibility(app, scope, std::move(page));
}

// The id is checked before the view's name, so a bad id is refused first even when the view is
// unknown too.
Result<Json> accounting_deal_view(std::string deal_id_text, std::string view,
                                  std::optional<std::string> scope, App& app) {
  const auto deal_id = parse_record_id(deal_id_text, "accounting deal");
  if (!deal_id) return std::unexpected(deal_id.error());
  const int64_t id = *deal_id;

  if (view == "row") {
    auto deal = get_data(app, route("v1/accounting/deals/{}", id));
    if (!deal) return deal;
    return load_accounting_visibility(app, scope, accounting_deal_from_json(*deal));
  }
  // The timeline is always empty here and no deal is requested for it.
  if (view == "audit") return load_accounting_visibility(app, scope, Json{{"timeline", Json::array()}});
  if (view == "detail") return detail_view(app, id, scope);
  if (view == "payouts") {
    auto splits = get_data(app, deal_splits_of(id));
    if (!splits) return splits;
    // Fetched directly because read_books also fills can_view_all_splits; the flag and the
    // visibility then rest on the same access.
    const AccountingAccess access = fetch_accounting_access(app);
    return Json{{"splits", map_json_array(*splits, deal_split_from_json)},
                {"can_view_all_splits", access.read_books},
                {"visibility", accounting_scopes(scope, access)}};
  }
  if (view == "syndications" || view == "availability") {
    // The two views share a row shape and differ only in that syndications asks for the syndicator
    // party kind.
    auto splits = get_data(app, view == "availability" ? deal_splits_of(id)
                                                       : route("v1/accounting/deal-splits")
                                                             .query("dealId", id)
                                                             .query("partyKind", "syndicator")
                                                             .query("limit", kRecordLimit));
    if (!splits) return splits;
    return load_accounting_visibility(app, scope,
                                      Json{{"rows", map_json_array(*splits, deal_split_from_json)}});
  }
  if (view == "reconciliation") return reconciliation_view(app, id, scope);
  return fail("That is not a view this deal has.");
}

Result<Json> accounting_dashboard(std::optional<std::string> scope, App& app) {
  // An unknown scope is refused before any request goes out.
  if (auto ok = parse_accounting_view(scope); !ok) return std::unexpected(ok.error());
  // The access picks which figures are asked for next.
  const AccountingAccess access = fetch_accounting_access(app);
  auto answer = get_data(app, access.read_books ? route("v1/accounting/dashboard") : route("v1/accounting/me/availability"));
  if (!answer) return answer;
  // An answer that is not an object is treated as an empty one, giving zero figures. This local
  // also keeps alive the stakes that personal_dashboard looks at through a span.
  const Json figures = answer->is_object() ? *answer : Json::object();
  Json out = access.read_books ? books_dashboard(figures) : personal_dashboard(figures);
  out["visibility"] = accounting_scopes(scope, access);
  return out;
}

Result<Json> accounting_availability(std::string subject, std::optional<std::string> /*subject_id*/, App& app) {
  if (subject != "me") return fail("What one person is owed is theirs to see; the whole book is the splits list.");
  auto answer = get_data(app, route("v1/accounting/me/availability"));
  if (!answer) return answer;
  // These stakes are views into the answer, which has to stay in place until the sums below are
  // done.
  const auto stakes = stakes_of(*answer);
  Json rows = Json::array();
  for (const Json& stake : stakes) rows.push_back(availability_stake_row(stake));
  return Json{{"subject", "me"},
              {"subject_id", nullptr},
              {"total_available", format_minor_units(int_field_or_zero(*answer, "availableMinor"))},
              {"total_drawn", format_minor_units(stake_sum(stakes, "drawnMinor"))},
              {"deal_count", static_cast<int64_t>(stakes.size())},
              {"stakes", std::move(rows)}};
}

Result<Json> list_accounting_records(std::string collection, std::optional<std::string> scope,
                                     std::optional<std::string> deal_id_text, App& app) {
  std::optional<int64_t> deal_id;
  // Checked before the collection is looked up, so a bad deal id is the refusal given even when
  // the collection's name is wrong as well.
  if (deal_id_text) {
    auto id = parse_record_id(*deal_id_text, "accounting deal");
    if (!id) return std::unexpected(id.error());
    deal_id = *id;
  }
  const auto* c = std::ranges::find(kCollections, std::string_view(collection), &Collection::word);
  if (c == std::end(kCollections)) {
    // Names that are known but not kept here get an explanation of their own; other unknown names
    // get the general refusal.
    if (collection == "audit-logs") return fail("This workspace keeps one activity trail, on the record itself.");
    if (collection == "bank-accounts" || collection == "payout-settings") return fail(std::string(kPayoutMethodsAreOwn));
    return fail("That is not an accounting collection this workspace keeps.");
  }
  Route list = make_route(c->path, {});
  if (!c->party_kind.empty()) list.query("partyKind", c->party_kind);
  if (c->limited) list.query("limit", kRecordLimit);
  if (c->by_deal) list.query("dealId", deal_id);
  auto answer = get_data(app, list);
  if (!answer) return answer;
  Json page = Json::object();
  // Keyed by the word asked for, not by the ledger's path, so syndications come back under
  // "syndications" although they are read from deal-splits.
  page[collection] = map_json_array(*answer, c->reader);
  return load_accounting_visibility(app, scope, std::move(page));
}

}  // namespace vantrel::features::accounting
