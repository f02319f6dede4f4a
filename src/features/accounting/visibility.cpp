/*
 * Asks the platform for the member's access, turns it into one effective scope and attaches that
 * to the page as its visibility label. The access is fetched for each page load and not kept, and
 * a failed request still yields a labelled page.
 */
#include "features/accounting/visibility.hpp"

#include <utility>

#include "api/relay.hpp"
#include "core/json/values.hpp"
#include "features/accounting/values.hpp"

namespace vantrel::features::accounting {

AccountingAccess default_accounting_access() {
  return {"own", false};
}

AccountingAccess fetch_accounting_access(shell::App& app) {
  // The failure was logged by the request path; the member just sees the default.
  auto answer = api::relay_data(app, api::Method::get, route("v1/accounting/me/access"));
  if (!answer) return default_accounting_access();
  const Json* books = member(*answer, "readBooks");
  // Only a JSON true opens the books; a missing or non-boolean member counts as false.
  return {json::str_field_or_empty(*answer, "view"), books && books->is_boolean() && books->get<bool>()};
}

Json accounting_scopes(const std::optional<std::string>& requested, const AccountingAccess& access) {
  // An unknown view falls to "mine", the narrowest scope.
  const std::string effective = access.view == "team" ? "my_team" : access.view == "books" ? "all" : "mine";
  // The requested scope is echoed back but never widens the effective one.
  return Json{{"requested_scope", requested.value_or(effective)},
              {"effective_scope", effective},
              {"allowed_scopes", Json::array({effective})},
              {"can_view_all_splits", access.read_books},
              {"role_keys", Json::array()}};
}

Json load_accounting_visibility(shell::App& app, const std::optional<std::string>& requested, Json page) {
  if (!page.is_object()) page = Json::object();
  page["visibility"] = accounting_scopes(requested, fetch_accounting_access(app));
  return page;
}

}  // namespace vantrel::features::accounting
