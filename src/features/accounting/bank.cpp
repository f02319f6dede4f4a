// Payout methods and bank connections: the member's own accounts for payouts, and the workspace's
// Plaid connections, both linked through the bank-link flow.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/accounting/bank_link_flow.hpp"
#include "features/accounting/commands.hpp"
#include "features/accounting/readers.hpp"
#include "features/accounting/values.hpp"
#include "features/servicing/servicing.hpp"
#include "shell/app.hpp"

namespace vantrel::features::accounting {

namespace {

using api::Method;
using servicing::plaid_connection_request;
using shell::App;

// Takes the whole answer, failed or not, so callers can nest the request inside the call: a failed
// request keeps its own error, and a missing, non-text or empty token becomes one here.
// run_bank_link is thus reached only with a token that has text.
Result<std::string> link_token_of(const Result<Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  const Json* token = member(*answer, "linkToken");
  if (!token || !token->is_string() || token->get_ref<const std::string&>().empty())
    return fail("Plaid did not return a link token.");
  return token->get<std::string>();
}

// --- Payout methods ------------------------------------------------------------------------------

Result<Json> plaid_payout_step(App& app, std::string_view step, Json body) {
  return api::relay_data(app, Method::post,
                         route("v1/accounting/me/payout-methods/plaid/{}", route_key("payout step", step)), std::move(body));
}

// --- Bank connections ----------------------------------------------------------------------------

bool is_item_id(std::string_view id) {
  // Accepts 36 characters made of hyphens and hex digits in either case; the places of the hyphens
  // are not checked.
  if (id.size() != 36) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
      return false;
  return true;
}

Route item_route(std::string_view item_id, std::string_view tail) {
  // The tail joins the pattern before the id is filled in, so "/sync" gives
  // v1/accounting/plaid-connections/{}/sync, and an empty tail names the connection itself.
  return make_route(std::string("v1/accounting/plaid-connections/{}").append(tail),
                    {route_id("item", item_id)});
}

// Links a new bank or renews one already connected: get a link token, run the bank flow with it,
// then either queue a sync (reconnect) or exchange the public token for a connection (new link).
// Leaving the flow unfinished is not an error; it answers `linked` false.
Result<Json> link_connection(App& app, const std::string& item_id, bool reconnect) {
  // A reconnect names the connection it renews; a blank one would renew nothing and sync nothing.
  if (reconnect && text::trim_white_space(item_id).empty()) return fail("That bank connection is not valid.");
  // The id is sent only on a reconnect; for a new link, whatever id came in is ignored.
  const auto token = link_token_of(
      plaid_connection_request(app, Method::post, route("v1/accounting/plaid-connections/link-token"),
                               Json{{"itemId", reconnect ? item_id : ""}}));
  if (!token) return std::unexpected(token.error());
  const auto back = run_bank_link(*token);
  if (!back) return std::unexpected(back.error());
  // A reconnect renews a connection that already exists, so no public token is exchanged; a sync
  // is asked for instead and its answer goes back under `queued`.
  if (reconnect && back->completed) {
    auto queued = plaid_connection_request(app, Method::post, item_route(item_id, "/sync"));
    if (!queued) return queued;
    return Json{{"linked", true}, {"queued", std::move(*queued)}};
  }
  // Past this line the flow was completed for a new link and there is a public token to exchange.
  // A reconnect gets here only when it was left unfinished.
  if (reconnect || !back->completed || back->public_token.empty()) return Json{{"linked", false}};
  auto item = plaid_connection_request(app, Method::post, route("v1/accounting/plaid-connections/exchange"),
                                       Json{{"publicToken", back->public_token},
                                            {"institutionId", back->institution_id},
                                            {"institutionName", back->institution_name}});
  if (!item) return item;
  return Json{{"linked", true}, {"item", std::move(*item)}};
}

}  // namespace

Result<Json> link_accounting_payout_bank(std::string holder_name, bool make_default, App& app) {
  const std::string holder(text::trim_white_space(holder_name));
  // Checked before anything is requested, so nobody goes through the whole bank flow only to be
  // refused for a blank name.
  if (holder.empty()) return fail("Name the account holder first.");
  const auto token = link_token_of(plaid_payout_step(app, "link-token", Json::object()));
  if (!token) return std::unexpected(token.error());
  const auto back = run_bank_link(*token);
  if (!back) return std::unexpected(back.error());
  if (!back->completed || back->public_token.empty()) return Json{{"linked", false}};
  auto method = plaid_payout_step(app, "exchange",
                                  Json{{"publicToken", back->public_token},
                                       {"plaidAccountId", back->account_id},
                                       {"institutionName", back->institution_name},
                                       {"holderName", holder},
                                       {"makeDefault", make_default}});
  if (!method) return method;
  return Json{{"linked", true}, {"method", std::move(*method)}};
}

api::PassedOn accounting_payout_methods(App& app) {
  return api::relay_data(app, Method::get, route("v1/accounting/me/payout-methods"));
}

api::PassedOn add_accounting_payout_method(Json input, App& app) {
  // A null, a list or plain text stops here; the fields of an object are not looked at and go on
  // as given.
  if (!input.is_object()) return fail("A payout method needs its details.");
  return api::relay_data(app, Method::post, route("v1/accounting/me/payout-methods"), std::move(input));
}

Result<Json> remove_accounting_payout_method(int64_t id, App& app) {
  auto answer = api::relay_data(app, Method::del, route("v1/accounting/me/payout-methods/{}", id));
  if (!answer) return answer;
  // The platform's answer to a removal is dropped: success is null.
  return Json();
}

api::PassedOn default_accounting_payout_method(int64_t id, App& app) {
  return api::relay_data(app, Method::post, route("v1/accounting/me/payout-methods/{}/default", id));
}

api::PassedOn accounting_payout_destination(int64_t payout_id, App& app) {
  return api::relay_data(app, Method::get, route("v1/accounting/payouts/{}/destination", payout_id));
}

// Fails on each call without a request, as accounting_payout_profile does; the id is not read.
Result<Json> set_accounting_payout_account(std::string /*bank_account_id*/) {
  return fail(std::string(kPayoutMethodsAreOwn));
}

Result<Json> accounting_payout_profile() {
  return fail(std::string(kPayoutMethodsAreOwn));
}

Result<Json> list_accounting_bank_connections(App& app) {
  auto answer = plaid_connection_request(app, Method::get, route("v1/accounting/plaid-connections"));
  if (!answer) return answer;
  return Json{{"connections", map_json_array(*answer, bank_connection_from_json)}};
}

Result<Json> accounting_connection_action(std::string item_id, std::string action, std::optional<Json> input,
                                          App& app) {
  // Linking comes before the id check because a new bank has no id yet; link_connection does its
  // own check for a reconnect.
  if (action == "link" || action == "reconnect") return link_connection(app, item_id, action == "reconnect");
  if (!is_item_id(item_id)) return fail("That bank connection is not valid.");
  std::optional<Json> body;
  // A null input counts as none, so no body is handed on instead of a JSON null.
  if (input && !input->is_null()) body = std::move(*input);
  if (action == "configure")
    return plaid_connection_request(app, Method::put, item_route(item_id, "/accounts"), std::move(body));
  if (action == "sync")
    return plaid_connection_request(app, Method::post, item_route(item_id, "/sync"), std::move(body));
  if (action == "remove")
    return plaid_connection_request(app, Method::del, item_route(item_id, ""), std::move(body));
  return fail("Unknown bank connection action.");
}

}  // namespace vantrel::features::accounting
