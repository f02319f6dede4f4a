#pragma once

// What the platform says a member may see of the ledger, asked afresh on every read, and the small
// visibility object the accounting page labels itself with.

#include <optional>
#include <string>

#include "core/json.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::accounting {

struct AccountingAccess {
  std::string view;
  bool read_books = false;
};

// The default access ("own", books not readable) is what a failed access request gives.
AccountingAccess default_accounting_access();

// GET v1/accounting/me/access; never fails.
AccountingAccess fetch_accounting_access(shell::App& app);

// {allowed_scopes, can_view_all_splits, effective_scope, requested_scope, role_keys}.
Json accounting_scopes(const std::optional<std::string>& requested, const AccountingAccess& access);

// The page with `visibility` set from a freshly fetched access.
Json load_accounting_visibility(shell::App& app, const std::optional<std::string>& requested, Json page);

}  // namespace vantrel::features::accounting
