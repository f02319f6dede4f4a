/*
 * Binds the ledger's command names to their functions and holds the bodies for access grants and
 * the statement import. register_commands fills the table it is given; the functions it names that
 * are not defined here are declared in the header. A grant command checks the member id and the
 * input, then relays one request. The import checks the bytes, turns them into a JSON body, posts
 * it and reshapes the answer. Nothing is kept between calls.
 */
#include "features/accounting/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/accounting/statement.hpp"
#include "features/accounting/values.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"

namespace vantrel::features::accounting {

namespace {

using api::Method;
using shell::App;

// --- Access grants -------------------------------------------------------------------------------

api::PassedOn accounting_access(App& app) {
  // Takes no id, since the path itself says "me"; the grants of other members go through
  // grant_route.
  return api::relay_data(app, Method::get, route("v1/accounting/me/access"));
}

api::PassedOn accounting_grants(App& app) {
  return api::relay_data(app, Method::get, route("v1/accounting/access"));
}

// Setting and revoking a grant share this route and differ only in the method. The id passed in
// has already been through parse_member_id.
Route grant_route(const std::string& member_id) {
  return route("v1/accounting/access/{}", route_id("member", member_id));
}

// Checks the id, then the level, then allAccounts, and reports the first that fails. {"level":
// "read", "allAccounts": false} goes through; {"level": "read"} alone is refused.
api::PassedOn set_accounting_grant(std::string account_id, Json input, App& app) {
  const auto id = parse_member_id(account_id);
  if (!id) return std::unexpected(id.error());
  const Json* level = member(input, "level");
  // The comparison is exact, so "Read" is refused as well as a missing or non-string level.
  if (!level || !level->is_string() || (*level != "read" && *level != "manage"))
    return fail("Accounting access is either read or manage.");
  const Json* all = member(input, "allAccounts");
  // A missing allAccounts is an error and is not taken as false, so the caller has to state the
  // extent of the access.
  if (!all || !all->is_boolean()) return fail("Say whether the access covers every bank account.");
  // The input is moved out here, which ends the use of level and all, as both point into it. Its
  // other members are forwarded too.
  return api::relay_data(app, Method::put, grant_route(*id), std::move(input));
}

// On success the answer's content is dropped and the command returns null; a failure is passed on
// as it came.
Result<Json> revoke_accounting_grant(std::string account_id, App& app) {
  const auto id = parse_member_id(account_id);
  if (!id) return std::unexpected(id.error());
  auto answer = api::relay_data(app, Method::del, grant_route(*id));
  if (!answer) return answer;
  return Json();
}

// --- The statement import ------------------------------------------------------------------------

Result<Json> import_accounting_csv(std::string /*file_name*/, shell::Bytes contents, bool has_header, Json mapping,
                                   Json defaults, App& app) {
  if (contents.empty()) return fail("That file is empty.");
  // The view shares the memory of contents and copies nothing, so contents has to stay unchanged
  // until the body has been built.
  const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  // The whole file is tested and one bad sequence refuses it all. A statement saved as Latin-1,
  // where "é" is the single byte E9, typically fails here.
  if (text::first_invalid_utf8(text) != std::string_view::npos)
    return fail("This app could not read that file as text — export the statement as CSV.");
  // The result is already JSON text, which is why it is moved into relay_json_text and not sent
  // through relay_data as a value.
  auto body = read_statement_csv(text, has_header, mapping, defaults);
  if (!body) return std::unexpected(body.error());
  // Every line of the file goes in one request.
  auto answer = api::relay_json_text(app, Method::post, route("v1/accounting/bank-transactions"), std::move(*body));
  if (!answer) return answer;
  return import_result_from_json(api::take_data(std::move(*answer)));
}

// Fails for every input and sends no request, so it needs no App.
Result<Json> import_accounting_transactions(Json /*input*/) {
  return fail("There is no linked bank to pull from — import the statement as a file instead.");
}

}  // namespace

// The names in braces match the function's parameters by position, with "app" standing where the
// App reference is. They are plain strings: swapping two that both stand for string parameters,
// such as "splitId" and "action", still compiles but hands each value to the wrong parameter. A
// change to a parameter list therefore needs the same change here.
void register_commands(shell::CommandTable& t) {
  t.async("list_accounting_deals", list_accounting_deals,
          {"scope", "page", "pageSizeRequested", "filters", "app"});
  t.async("accounting_deal_view", accounting_deal_view, {"dealId", "view", "scope", "app"});
  t.async("accounting_dashboard", accounting_dashboard, {"scope", "app"});
  t.async("accounting_availability", accounting_availability, {"subject", "subjectId", "app"});
  t.async("list_accounting_records", list_accounting_records, {"collection", "scope", "dealId", "app"});
  t.async("create_accounting_deal", create_accounting_deal, {"input", "app"});
  t.async("update_accounting_deal", update_accounting_deal, {"dealId", "patch", "app"});
  t.async("upsert_accounting_split", upsert_accounting_split, {"input", "app"});
  t.async("accounting_split_action", accounting_split_action, {"splitId", "action", "input", "app"});
  t.async("create_accounting_allocation", create_accounting_allocation, {"input", "app"});
  t.async("delete_accounting_allocation", delete_accounting_allocation, {"allocationId", "app"});
  t.async("accounting_cost_action", accounting_cost_action, {"action", "costId", "input", "app"});
  t.async("accounting_withdrawal_action", accounting_withdrawal_action,
          {"action", "withdrawalId", "input", "app"});
  t.async("accounting_book", accounting_book, {"action", "input", "app"});
  // "source" keeps its place in the list because the function has that parameter, although its
  // body does not read it.
  t.async("categorise_transaction", categorise_transaction, {"transactionId", "categoryId", "source", "app"});
  t.async("list_accounting_categories", list_accounting_categories, {"includeInactive", "app"});
  t.async("accounting_payout_methods", accounting_payout_methods, {"app"});
  t.async("add_accounting_payout_method", add_accounting_payout_method, {"input", "app"});
  t.async("link_accounting_payout_bank", link_accounting_payout_bank, {"holderName", "makeDefault", "app"});
  t.async("remove_accounting_payout_method", remove_accounting_payout_method, {"id", "app"});
  t.async("default_accounting_payout_method", default_accounting_payout_method, {"id", "app"});
  t.async("accounting_payout_destination", accounting_payout_destination, {"payoutId", "app"});
  // This function and the next have no App parameter, so "app" is missing from their lists.
  t.async("set_accounting_payout_account", set_accounting_payout_account, {"bankAccountId"});
  t.async("accounting_payout_profile", accounting_payout_profile, {});
  t.async("list_accounting_bank_connections", list_accounting_bank_connections, {"app"});
  t.async("accounting_connection_action", accounting_connection_action, {"itemId", "action", "input", "app"});
  t.async("accounting_access", accounting_access, {"app"});
  t.async("accounting_grants", accounting_grants, {"app"});
  t.async("set_accounting_grant", set_accounting_grant, {"accountId", "input", "app"});
  t.async("revoke_accounting_grant", revoke_accounting_grant, {"accountId", "app"});
  // "fileName" is accepted but not read; the contents alone decide whether the file can be
  // imported.
  t.async("import_accounting_csv", import_accounting_csv,
          {"fileName", "contents", "hasHeader", "mapping", "defaults", "app"});
  t.async("import_accounting_transactions", import_accounting_transactions, {"input"});
}

}  // namespace vantrel::features::accounting
