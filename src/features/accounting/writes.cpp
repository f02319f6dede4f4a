// The ledger's writes: a deal and its stakes, splits, allocations, costs and withdrawals. Every check
// of a form runs before the first request, so a refused form sends nothing.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "api/relay.hpp"
#include "core/ids.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "features/accounting/commands.hpp"
#include "features/accounting/readers.hpp"
#include "features/accounting/values.hpp"
#include "shell/app.hpp"

namespace vantrel::features::accounting {

namespace {

using api::Method;
using json::json_trimmed_str;
using shell::App;

// The body is taken by value and moved on, so callers hand over the JSON they built and must not
// use it afterwards.
Result<Json> post(App& app, const Route& to, Json body) {
  return api::relay_data(app, Method::post, to, std::move(body));
}

template <class T>
Result<Json> read_as(Result<Json> answer, T reader) {
  // A failed request passes through with its own error, so the reader only ever sees an answer
  // that arrived.
  if (!answer) return answer;
  return reader(*answer);
}

// An absent member and one that cannot be read as an integer both give none. Callers that need an
// id turn none into 0 and refuse everything below 1, which covers missing, unreadable, zero and
// negative ids in one test.
std::optional<int64_t> form_integer(const Json& form, std::string_view key) {
  const Json* v = member(form, key);
  return v ? json::lenient_i64(*v) : std::nullopt;
}

// A JSON number above 0: a share that counts.
std::optional<double> positive_share(const Json& form, std::string_view key) {
  const Json* v = member(form, key);
  // A number written as a string does not count here, and neither does 0, so a caller treats such
  // a share as not given.
  if (!v || !v->is_number() || v->get<double>() <= 0) return std::nullopt;
  return v->get<double>();
}

// The amount rule on a member that is present and not null; none when it is left out.
Result<std::optional<int64_t>> optional_amount(const Json& form, std::string_view key, std::string_view label) {
  const Json* v = member(form, key);
  // Success with an empty optional means "not given", which is different from an error. Callers
  // therefore test the Result first and the optional second, and reach the cents with a double
  // dereference.
  if (!v || v->is_null()) return std::optional<int64_t>();
  auto cents = parse_amount_minor(v, label);
  if (!cents) return std::unexpected(cents.error());
  return std::optional<int64_t>(*cents);
}

Result<int64_t> amount(const Json& form, std::string_view key, std::string_view label) {
  // A missing member is handed on as a null pointer, so parse_amount_minor decides the outcome of
  // absence, unlike optional_amount, which settles it beforehand.
  return parse_amount_minor(member(form, key), label);
}

// --- Deals ---------------------------------------------------------------------------------------

struct StakeRow {
  std::string_view share_key;
  std::string_view party_kind;
  std::string_view name_key;
};

// Stakes are opened in this order, which decides which ones already exist when a later one fails.
constexpr StakeRow kDealStakes[] = {
    {"rep1_pct", "rep", "rep1_name"},
    {"rep2_pct", "rep", "rep2_name"},
    {"tl_pct", "team_lead", "tl_name"},
};

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Steps over whole UTF-8 characters rather than bytes, so the cut never lands inside one. Text
  // shorter than the count is returned whole; "2031-04-09T08:30" cut to 10 gives "2031-04-09".
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += text::decode_utf8(text, pos).length;
  return std::string(text.substr(0, pos));
}

// --- Splits --------------------------------------------------------------------------------------

Route deactivate_route(int64_t split_id) {
  // Shared by the plain deactivate action and by the replacement of a split, so both retire a
  // stake through the same request.
  return route("v1/accounting/deal-splits/{}/deactivate", split_id);
}

// --- Withdrawals ---------------------------------------------------------------------------------

struct Outcome {
  // The status is what the form may say; the step is the payout action it is recorded as. Several
  // statuses share one step.
  std::string_view status;
  std::string_view step;
};
constexpr Outcome kPayoutOutcomes[] = {
    {"paid", "paid"},     {"processed", "paid"},   {"reconciled", "paid"},
    {"failed", "cancel"}, {"cancelled", "cancel"},
};

// Approve, reject, paid and cancel all go through here and have their answers read the same way;
// only the step and the body differ.
Result<Json> payout_step(App& app, int64_t id, std::string_view step, Json body) {
  return read_as(
      post(app, route("v1/accounting/payouts/{}/{}", id, route_key("payout step", step)), std::move(body)),
      payout_request_from_json);
}

}  // namespace

// Works in two stages: the deal is posted first, then one split per stake that has a share, using
// the id from the deal's answer. Nothing is rolled back, so an error from the second stage means
// the deal already exists, and its message says so.
Result<Json> create_accounting_deal(Json input, App& app) {
  auto form = require_form_object(input, "deal");
  if (!form) return form;
  const std::string reference = json_trimmed_str(*form, "deal_id");
  if (reference.empty()) return fail("The deal needs its reference.");
  const std::string date = json_trimmed_str(*form, "deal_date");
  if (date.empty()) return fail("The deal needs its date.");

  // Ten characters keep the day and drop a time of day that follows it.
  Json deal = {{"reference", reference}, {"dealDate", first_characters(date, 10)}};
  auto funded = amount(*form, "funded_amount", "The funded amount");
  if (!funded) return std::unexpected(funded.error());
  deal["fundedAmountMinor"] = *funded;
  // Commission and PSF may be left out, and are then not sent at all rather than sent as 0. One
  // that is present but unreadable refuses the whole deal before anything is posted.
  for (const auto& [key, label, out] : {std::tuple{"commission", "The commission", "commissionMinor"},
                                       std::tuple{"psf", "The PSF", "psfMinor"}}) {
    auto cents = optional_amount(*form, key, label);
    if (!cents) return std::unexpected(cents.error());
    if (*cents) deal[out] = **cents;
  }
  // A row id wins: when it is given, deal_record_id is not even looked at. Without it the record
  // id must be at least 1, so each deal sent carries exactly one of dealRowId and facilityId.
  if (const std::string row = json_trimmed_str(*form, "deal_row_id"); !row.empty()) {
    deal["dealRowId"] = row;
  } else {
    const int64_t facility = form_integer(*form, "deal_record_id").value_or(0);
    if (facility < 1) return fail("An accounting deal has to point at the deal it mirrors.");
    deal["facilityId"] = facility;
  }
  // Sent whenever an integer can be read, 0 included; otherwise the field is left out.
  if (auto sla = form_integer(*form, "sla_days")) deal["slaDays"] = *sla;

  auto answer = post(app, route("v1/accounting/deals"), std::move(deal));
  if (!answer) return answer;
  Json record = accounting_deal_from_json(*answer);

  const Json* id_member = member(record, "id");
  // 0 stands for an id that is missing or unreadable. That alone is no failure: a deal without
  // stakes is still returned, and the id is tested only once a stake needs it.
  const int64_t deal_id = id_member ? json::lenient_i64(*id_member).value_or(0) : 0;
  for (const auto& stake : kDealStakes) {
    const auto share = positive_share(*form, stake.share_key);
    if (!share) continue;
    // A stake on deal 0 would be opened on nothing, or on someone else's deal.
    if (deal_id < 1)
      return fail(
          "The deal was recorded, but the ledger did not give its id, so its stakes were not opened — add them on "
          "the split.");
    const std::string name = json_trimmed_str(*form, stake.name_key);
    // With a blank name the party kind stands in as the name. For example, tl_pct 0.25 and no
    // tl_name opens a stake for "team_lead" with sharePpm 250000.
    Json split = {{"dealId", deal_id},
                  {"partyKind", stake.party_kind},
                  {"externalParty", name.empty() ? std::string(stake.party_kind) : name},
                  {"basis", "commission"},
                  {"sharePpm", share_ppm(*share)}};
    // The first refusal ends the loop. If rep1 was opened and rep2 is refused, the team lead's
    // stake is not tried, and the message steers the user away from creating the deal again
    // because that would post a second one.
    if (auto opened = post(app, route("v1/accounting/deal-splits"), std::move(split)); !opened) {
      return fail(
          "The deal was recorded, but not all of its stakes — add the missing ones on the split instead of creating "
          "the deal again. " +
          opened.error().message);
    }
  }
  // This record was read before the stakes were posted, so it does not reflect them.
  return record;
}

// Builds a change that holds only the members the form fills in, so everything else on the deal is
// left out of the request.
Result<Json> update_accounting_deal(std::string deal_id, Json patch, App& app) {
  const auto id = parse_record_id(deal_id, "accounting deal");
  if (!id) return std::unexpected(id.error());
  auto form = require_form_object(patch, "change");
  if (!form) return form;
  Json change = Json::object();
  for (const auto& [key, out] : {std::pair{"funded_amount", "fundedAmountMinor"}, std::pair{"commission", "commissionMinor"},
                                std::pair{"psf", "psfMinor"}}) {
    // The form key doubles as the label here. A missing or null amount is skipped, while 0 is a
    // value and is not treated as missing.
    auto cents = optional_amount(*form, key, key);
    if (!cents) return std::unexpected(cents.error());
    if (*cents) change[out] = **cents;
  }
  // The form's deal_id is the deal's reference text, not the record id, which comes in as the
  // function's own argument. Blank text is skipped, so a blank field cannot clear a stored one.
  for (const auto& [key, out] : {std::pair{"deal_id", "reference"}, std::pair{"status", "status"},
                                std::pair{"correction_reason", "notes"}}) {
    if (std::string text = json_trimmed_str(*form, key); !text.empty()) change[out] = std::move(text);
  }
  // A form that carries only shares, such as rep1_pct, reaches this point with nothing collected,
  // because shares live on splits and are not read above.
  if (change.empty()) return fail("A rep's or team lead's share is a stake on this deal — change it on the split.");
  return read_as(api::relay_data(app, Method::patch, route("v1/accounting/deals/{}", *id), std::move(change)),
                 accounting_deal_from_json);
}

// The new split is put together and checked in full before the old one is retired, so a form with
// a mistake leaves the existing stake in place.
Result<Json> upsert_accounting_split(Json input, App& app) {
  auto form = require_form_object(input, "split");
  if (!form) return form;
  const int64_t deal_id = form_integer(*form, "accounting_deal_id").value_or(0);
  if (deal_id < 1) return fail("A split has to name the deal it sits on.");
  Json split = {{"dealId", deal_id},
                {"partyKind", parse_party_kind(json_trimmed_str(*form, "party_type"), json_trimmed_str(*form, "role"))},
                {"basis", parse_split_basis(json_trimmed_str(*form, "split_basis"))}};
  const std::string party = json_trimmed_str(*form, "party_name");
  // A positive user_id wins and party_name is then not sent; the name serves only when no such id
  // is given.
  if (const auto user = form_integer(*form, "user_id"); user && *user > 0) {
    split["crmUserId"] = *user;
  } else if (!party.empty()) {
    split["externalParty"] = party;
  } else {
    return fail("A split has to name who it is for.");
  }
  // The percentage takes precedence over the flat fee. With split_pct 0.3 and a split_amount, only
  // sharePpm 300000 is sent; with split_pct 0 the amount is used instead.
  if (const auto share = positive_share(*form, "split_pct")) {
    split["sharePpm"] = share_ppm(*share);
  } else if (member(*form, "split_amount")) {
    auto fee = amount(*form, "split_amount", "The split amount");
    if (!fee) return std::unexpected(fee.error());
    split["flatAmountMinor"] = *fee;
  } else {
    return fail("A split is a percentage of something, or a flat fee — it needs one.");
  }

  // The old stake is retired before the new one is opened: the other order could leave two live stakes
  // on the deal if the retire were refused.
  const auto replaces = form_integer(*form, "id");
  // An id that is absent, 0 or negative means a plain new split, with nothing to retire.
  const bool replacing = replaces && *replaces > 0;
  if (replacing) {
    if (auto retired = post(app, deactivate_route(*replaces), Json::object()); !retired) return retired;
  }
  auto opened = post(app, route("v1/accounting/deal-splits"), std::move(split));
  // At this point the old stake is already retired and is not brought back, so the message names
  // it and asks for a new split. A failure without a replacement falls through and is returned
  // unchanged by read_as.
  if (!opened && replacing) {
    return fail("Split " + std::to_string(*replaces) +
                " was retired, but its replacement was not opened — open it again as a new split. " +
                opened.error().message);
  }
  return read_as(std::move(opened), deal_split_from_json);
}

Result<Json> accounting_split_action(std::string split_id, std::string action, std::optional<Json> input, App& app) {
  // The id is checked before the action, so a malformed id is refused whatever the action is.
  const auto id = parse_record_id(split_id, "split");
  if (!id) return std::unexpected(id.error());
  if (action == "deactivate") return read_as(post(app, deactivate_route(*id), Json::object()), deal_split_from_json);
  if (action == "delete") return fail("A stake is retired rather than deleted, so the record of who was on the deal survives.");
  if (action != "patch") return fail("That is not something this app does to a split.");

  // Missing input or input that is not an object becomes an empty form, which ends at "Nothing to
  // change." instead of sending an empty patch.
  const Json form = input && input->is_object() ? *input : Json::object();
  Json change = Json::object();
  if (const std::string basis = json_trimmed_str(form, "split_basis"); !basis.empty())
    change["basis"] = parse_split_basis(basis);
  // Unlike when a split is opened, 0 counts here: it is sent as sharePpm 0.
  if (const Json* share = member(form, "split_pct"); share && share->is_number())
    change["sharePpm"] = share_ppm(share->get<double>());
  auto fee = optional_amount(form, "split_amount", "The split amount");
  if (!fee) return std::unexpected(fee.error());
  if (*fee) change["flatAmountMinor"] = **fee;
  if (std::string reason = json_trimmed_str(form, "review_reason"); !reason.empty()) change["notes"] = std::move(reason);
  if (change.empty()) return fail("Nothing to change.");
  return read_as(api::relay_data(app, Method::patch, route("v1/accounting/deal-splits/{}", *id), std::move(change)),
                 deal_split_from_json);
}

Result<Json> create_accounting_allocation(Json input, App& app) {
  auto form = require_form_object(input, "allocation");
  if (!form) return form;
  // The first key that holds an integer decides, even when it holds 0.
  auto deal = form_integer(*form, "deal_id");
  if (!deal) deal = form_integer(*form, "accounting_deal_id");
  // This test covers none as well as 0, so the dereference below always has a value. A deal_id of
  // 0 is refused even when accounting_deal_id holds 12, because the second key is read only if the
  // first gave no integer.
  if (deal.value_or(0) < 1) return fail("An allocation has to name the deal it pays.");
  auto type = parse_allocation_type(json_trimmed_str(*form, "allocation_type"));
  if (!type) return std::unexpected(type.error());
  auto cents = amount(*form, "amount", "The allocation");
  if (!cents) return std::unexpected(cents.error());
  Json body = {{"dealId", *deal}, {"allocationType", *type}, {"amountMinor", *cents}, {"notes", json_trimmed_str(*form, "notes")}};
  // The bank line is an optional link; without a positive id the field is left out and the
  // allocation is still made.
  if (const auto line = form_integer(*form, "bank_transaction_id"); line && *line > 0) body["bankTransactionId"] = *line;
  return read_as(post(app, route("v1/accounting/allocations"), std::move(body)), allocation_from_json);
}

Result<Json> delete_accounting_allocation(std::string allocation_id, App& app) {
  const auto id = parse_record_id(allocation_id, "allocation");
  if (!id) return std::unexpected(id.error());
  auto answer = api::relay_data(app, Method::del, route("v1/accounting/allocations/{}", *id));
  if (!answer) return answer;
  // Success is a JSON null: the platform's answer is used only to tell whether the delete went
  // through.
  return Json();
}

Result<Json> accounting_cost_action(std::string action, std::optional<std::string> cost_id, std::optional<Json> input,
                                    App& app) {
  const Json form = input && input->is_object() ? *input : Json::object();
  std::optional<int64_t> id;
  // The id may be absent, but one that is given must parse, whichever action follows.
  if (cost_id) {
    auto parsed = parse_record_id(*cost_id, "cost");
    if (!parsed) return std::unexpected(parsed.error());
    id = *parsed;
  }
  if (action == "paid") {
    if (!id) return fail("Marking a cost paid needs the cost.");
    return read_as(post(app, route("v1/accounting/deal-costs/{}/paid", *id), Json::object()), deal_cost_from_json);
  }
  if (action != "upsert") return fail("That is not something this app does to a cost.");
  const int64_t deal = form_integer(form, "accounting_deal_id").value_or(0);
  if (deal < 1) return fail("A cost has to name the deal it sits on.");
  auto cents = amount(form, "amount", "The cost");
  if (!cents) return std::unexpected(cents.error());
  // Category, description and vendor are sent even when blank; only the deal and the amount can
  // refuse the cost.
  Json body = {{"dealId", deal},
               {"category", json_trimmed_str(form, "category")},
               {"description", json_trimmed_str(form, "description")},
               {"vendor", json_trimmed_str(form, "vendor_name")},
               {"amountMinor", *cents}};
  return read_as(post(app, route("v1/accounting/deal-costs"), std::move(body)), deal_cost_from_json);
}

// Covers a withdrawal's life: "request" opens one against a split, "decision" approves or rejects
// it, and "process" records how the payout ended. The last two need the withdrawal's id; a request
// does not use it.
Result<Json> accounting_withdrawal_action(std::string action, std::optional<std::string> withdrawal_id,
                                          std::optional<Json> input, App& app) {
  const Json form = input && input->is_object() ? *input : Json::object();
  std::optional<int64_t> id;
  if (withdrawal_id) {
    auto parsed = parse_record_id(*withdrawal_id, "withdrawal");
    if (!parsed) return std::unexpected(parsed.error());
    id = *parsed;
  }
  if (action == "request") {
    const int64_t split = form_integer(form, "split_id").value_or(0);
    if (split < 1) return fail("A payout draws on one stake — choose which.");
    auto cents = amount(form, "amount", "The withdrawal");
    if (!cents) return std::unexpected(cents.error());
    Json body = {{"splitId", split}, {"amountMinor", *cents}, {"notes", json_trimmed_str(form, "notes")}};
    return read_as(post(app, route("v1/accounting/payouts"), std::move(body)), payout_request_from_json);
  }
  if (action == "decision") {
    if (!id) return fail("A decision needs the withdrawal it decides.");
    const Json* approve = member(form, "approve");
    // The answer must be a real JSON boolean. A missing value, 1 or "true" is refused rather than
    // read as a rejection.
    if (!approve || !approve->is_boolean()) return fail("A decision has to be an approval or a rejection.");
    if (approve->get<bool>()) return payout_step(app, *id, "approve", Json::object());
    // The reason is read only for a rejection, so one sent along with an approval is ignored.
    std::string reason = json_trimmed_str(form, "reason");
    if (reason.empty()) return fail("Turning down a withdrawal needs its reason.");
    return payout_step(app, *id, "reject", Json{{"reason", std::move(reason)}});
  }
  if (action == "process") {
    if (!id) return fail("Recording a payout needs the withdrawal.");
    const std::string status = json_trimmed_str(form, "status");
    if (status.empty()) return fail("Recording a payout needs the outcome to record.");
    // The match is exact, including case, and an unlisted status is refused instead of being
    // mapped to a default step.
    const auto* outcome = std::ranges::find(kPayoutOutcomes, std::string_view(status), &Outcome::status);
    if (outcome == std::end(kPayoutOutcomes)) return fail("That is not an outcome a payout can end in.");
    Json body = Json::object();
    // Only a paid outcome can be tied to a bank line. "reconciled" with bank_transaction_id 88
    // posts that id to the paid step; "failed" with the same form posts an empty object to the
    // cancel step.
    if (outcome->step == "paid")
      if (const auto line = form_integer(form, "bank_transaction_id"); line && *line > 0) body["bankTransactionId"] = *line;
    return payout_step(app, *id, outcome->step, std::move(body));
  }
  return fail("That is not something this app does to a withdrawal.");
}

}  // namespace vantrel::features::accounting
