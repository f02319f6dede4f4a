/*
 * Checks the accounting commands as tables of calls, where a row holds a command, its payload and
 * what must come of it. Plain relays go through expect_relays. Commands that check, convert or
 * read first go through expect_calls, as do the refusals that must send nothing. The last test
 * stands apart from the fake platform and looks the command names up in the command table. Rows
 * that go through expect_calls share one answer per table, so a new row has to work with the
 * answer its table already gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "accounting_fixture.hpp"
#include "features/accounting/commands.hpp"
#include "features/registry.hpp"

namespace vantrel::features::accounting::testing {
namespace {

using vantrel::testing::Gives;
using vantrel::testing::RelayCase;

constexpr const char* kMember = " 0F8FAD5B-d9cb-469f-a165-70867728950e ";
constexpr const char* kItem = "7c9e6679-7425-40DE-944b-e07fc1f90ae7";

// Commands that send one request and hand its answer back unread.
const RelayCase kRelays[] = {
    {"accounting_access", R"({"scope":"x"})", "GET", "/v1/accounting/me/access", "", nullptr, Gives::data},
    {"accounting_grants", "{}", "GET", "/v1/accounting/access", "", nullptr, Gives::data},
    {"set_accounting_grant",
     R"({"accountId":" 0F8FAD5B-d9cb-469f-a165-70867728950e ","input":{"level":"manage","allAccounts":false,"note":"x"}})",
     "PUT", "/v1/accounting/access/0F8FAD5B-d9cb-469f-a165-70867728950e", "",
     R"({"allAccounts":false,"level":"manage","note":"x"})", Gives::data},
    {"revoke_accounting_grant", R"({"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e"})", "DELETE",
     "/v1/accounting/access/0f8fad5b-d9cb-469f-a165-70867728950e", "", nullptr, Gives::null},
    {"accounting_payout_methods", "{}", "GET", "/v1/accounting/me/payout-methods", "", nullptr, Gives::data},
    {"add_accounting_payout_method", R"({"input":{}})", "POST", "/v1/accounting/me/payout-methods", "", "{}",
     Gives::data},
    {"remove_accounting_payout_method", R"({"id":-3})", "DELETE", "/v1/accounting/me/payout-methods/-3", "",
     nullptr, Gives::null},
    {"default_accounting_payout_method", R"({"id":4})", "POST", "/v1/accounting/me/payout-methods/4/default", "",
     nullptr, Gives::data},
    {"accounting_payout_destination", R"({"payoutId":9})", "GET", "/v1/accounting/payouts/9/destination", "",
     nullptr, Gives::data},
    {"delete_accounting_allocation", R"({"allocationId":" 42 "})", "DELETE", "/v1/accounting/allocations/42", "",
     nullptr, Gives::null},
    {"accounting_book", R"({"action":"settings","input":[1]})", "GET", "/v1/accounting/settings", "", nullptr,
     Gives::data},
    {"accounting_book", R"({"action":"saveSettings","input":{"a":1}})", "PUT", "/v1/accounting/settings", "",
     R"({"a":1})", Gives::data},
    {"accounting_book", R"({"action":"profitLoss","input":{"interval":"month","from":5,"to":"a&b=c"}})", "GET",
     "/v1/accounting/profit-loss", "to=a%26b%3Dc&interval=month", nullptr, Gives::data},
    {"accounting_book", R"({"action":"addTransaction","input":null})", "POST", "/v1/accounting/bank-transactions",
     "", R"({"transactions":[null]})", Gives::data},
    {"accounting_book", R"({"action":"classify","input":{"id":12,"x":true}})", "PUT",
     "/v1/accounting/bank-transactions/12/classification", "", R"({"id":12,"x":true})", Gives::data},
    {"accounting_book", R"({"action":"categories","input":null})", "GET", "/v1/accounting/categories", "", nullptr,
     Gives::data},
    {"accounting_book", R"({"action":"createCategory","input":{"name":"Rent"}})", "POST", "/v1/accounting/categories",
     "", R"({"name":"Rent"})", Gives::data},
    {"accounting_book", R"({"action":"saveCategory","input":{"identifier":"office_2"}})", "PUT",
     "/v1/accounting/categories/office_2", "", R"({"identifier":"office_2"})", Gives::data},
    {"accounting_book", R"({"action":"deleteCategory","input":{"identifier":"office_supplies"}})", "DELETE",
     "/v1/accounting/categories/office_supplies", "", nullptr, Gives::data},
    {"accounting_book", R"({"action":"reorderCategories","input":["b","a"]})", "PUT",
     "/v1/accounting/category-order", "", R"(["b","a"])", Gives::data},
    {"accounting_connection_action", R"({"itemId":"7c9e6679-7425-40DE-944b-e07fc1f90ae7","action":"configure","input":{"accounts":[1]}})",
     "PUT", "/v1/accounting/plaid-connections/7c9e6679-7425-40DE-944b-e07fc1f90ae7/accounts", "",
     R"({"accounts":[1]})", Gives::data},
    {"accounting_connection_action", R"({"itemId":"7c9e6679-7425-40DE-944b-e07fc1f90ae7","action":"sync"})", "POST",
     "/v1/accounting/plaid-connections/7c9e6679-7425-40DE-944b-e07fc1f90ae7/sync", "", nullptr, Gives::data},
    {"accounting_connection_action", R"({"itemId":"7c9e6679-7425-40DE-944b-e07fc1f90ae7","action":"remove","input":null})",
     "DELETE", "/v1/accounting/plaid-connections/7c9e6679-7425-40DE-944b-e07fc1f90ae7", "", nullptr, Gives::data},
};

// The rows also fix how an id reaches the path. The member id is trimmed but keeps its capital
// letters, " 42 " becomes 42, and a negative number such as -3 goes through as it is. Deletes do
// not all end alike: the grant, payout method and allocation rows expect Gives::null, while
// deleteCategory and the removal of a bank connection expect Gives::data. An empty input object is
// still a body, {}, which is not the same as the nullptr of a row such as sync.
TEST_F(AccountingTest, RelaysSendOneRequestAndPassTheAnswerOn) {
  // For accounting_book the action picks the method and path, and the input is used according to
  // the action. saveSettings sends it whole; classify takes id 12 for the path and keeps it in the
  // body as well; addTransaction wraps it in a list, so null becomes [null]. profitLoss turns it
  // into a query, where "a&b=c" is escaped to a%26b%3Dc and the from that is a number, 5, is left
  // out. settings sends nothing of its input, even when there is one.
  expect_relays(kRelays);
}

// Commands with checks before their one request, or a read before their write.
TEST_F(AccountingTest, CallsSendTheirRequestsInOrder) {
  // Expected queries are compared as text, so their order matters: a transaction search is sent as
  // from, query, limit, unreconciled, although the payload starts with limit, and its null tag is
  // dropped. Withdrawal outcomes choose the route: "reconciled" goes to paid with the bank
  // transaction "12" as a number, "failed" goes to cancel with an empty object, and its
  // bank_transaction_id is dropped. A row may hold both requests and an error, as the one for
  // transaction -5 does, and then both are checked.
  const std::vector<CallCase> cases = {
      {"accounting_withdrawal_action",
       R"({"action":"process","withdrawalId":"9","input":{"status":" reconciled ","bank_transaction_id":"12"}})",
       {{"POST", "/v1/accounting/payouts/9/paid", "", R"({"bankTransactionId":12})"}}},
      {"accounting_withdrawal_action", R"({"action":"process","withdrawalId":"9","input":{"status":"failed","bank_transaction_id":3}})",
       {{"POST", "/v1/accounting/payouts/9/cancel", "", "{}"}}},
      {"accounting_withdrawal_action", R"({"action":"decision","withdrawalId":"-2","input":{"approve":false,"reason":" no "}})",
       {{"POST", "/v1/accounting/payouts/-2/reject", "", R"({"reason":"no"})"}}},
      {"accounting_withdrawal_action", R"({"action":"request","withdrawalId":null,"input":{"split_id":"7","amount":"1.5"}})",
       {{"POST", "/v1/accounting/payouts", "", R"({"amountMinor":150,"notes":"","splitId":7})"}}},
      {"accounting_book",
       R"({"action":"transactions","input":{"limit":50,"unreconciled":true,"query":"coffee shop","from":"2026-01-01","tag":null}})",
       {{"GET", "/v1/accounting/bank-transactions", "from=2026-01-01&query=coffee+shop&limit=50&unreconciled=true", nullptr}}},
      {"list_accounting_records", R"({"collection":"syndications","dealId":" 7 "})",
       {{"GET", "/v1/accounting/deal-splits", "partyKind=syndicator&limit=200&dealId=7", nullptr},
        {"GET", "/v1/accounting/me/access", "", nullptr}}},
      {"list_accounting_records", R"({"collection":"bank-transactions","dealId":"42"})",
       {{"GET", "/v1/accounting/bank-transactions", "limit=200", nullptr}, {"GET", "/v1/accounting/me/access", "", nullptr}}},
      {"list_accounting_records", R"({"collection":"exceptions","dealId":"42"})",
       {{"GET", "/v1/accounting/exceptions", "", nullptr}, {"GET", "/v1/accounting/me/access", "", nullptr}}},
      {"categorise_transaction", R"({"transactionId":" 5 ","categoryId":"utilities"})",
       {{"GET", "/v1/accounting/bank-transactions/5", "", nullptr},
        {"PUT", "/v1/accounting/bank-transactions/5/classification", "",
         R"({"categoryId":"utilities","expectedRevision":3,"id":5,"tags":["rent"]})"}}},
      // The read is made before the id is found to be no transaction.
      {"categorise_transaction", R"({"transactionId":"-5"})",
       {{"GET", "/v1/accounting/bank-transactions/-5", "", nullptr}},
       "Transaction ID required"},
      {"update_accounting_deal", R"({"dealId":" 42 ","patch":{"commission":null,"status":" paid_out ","rep1_pct":0.3}})",
       {{"PATCH", "/v1/accounting/deals/42", "", R"({"status":"paid_out"})"}}},
      {"accounting_split_action", R"({"splitId":"3","action":"patch","input":{"split_pct":-0.2,"split_basis":"Net_Revenue"}})",
       {{"PATCH", "/v1/accounting/deal-splits/3", "", R"({"basis":"net","sharePpm":0})"}}},
      {"accounting_split_action", R"({"splitId":"3","action":"deactivate","input":7})",
       {{"POST", "/v1/accounting/deal-splits/3/deactivate", "", "{}"}}},
      {"accounting_cost_action", R"({"action":"paid","costId":"8","input":{"amount":"x"}})",
       {{"POST", "/v1/accounting/deal-costs/8/paid", "", "{}"}}},
      {"accounting_cost_action",
       R"({"action":"upsert","input":{"accounting_deal_id":"4","vendor_name":" Acme ","vendor":"no","amount":12}})",
       {{"POST", "/v1/accounting/deal-costs", "",
         R"({"amountMinor":1200,"category":"","dealId":4,"description":"","vendor":"Acme"})"}}},
  };
  // The shared answer is shaped for categorise_transaction, which reads the transaction first and
  // builds its write from it: classification_revision 3 comes back as expectedRevision 3, and the
  // tags are sent again unchanged. The other conversions need nothing from it. A share of -0.2 is
  // raised to 0, "Net_Revenue" becomes "net", and a cost of 12 becomes 1200 minor units. A deal id
  // narrows syndications but is not sent for bank transactions or exceptions. In a deal update,
  // rep1_pct is dropped when the status changes too.
  expect_calls(cases, R"({"data":{"detail":{"classification_revision":3,"tags":["rent"]}}})");
}

// Several rows break two rules at once and so fix the order of the checks. The deal id "4x" with
// the view "nope" is refused for its id, and split "x" for its id before delete is considered;
// split 1 gets as far as the sentence about retiring. Names are matched with their case: "Sync",
// "My_Team", "Row", "Settings", "Paid" and "Request" are all unknown. Changing the order of checks
// in a command changes which sentence the user sees, and these rows then fail.
TEST_F(AccountingTest, RefusalsSendNothing) {
  // Types are strict where a mistake would matter: "true" as text is no boolean for allAccounts or
  // approve, "0.1" as text is no split percentage, and classify wants its id as a number, not
  // "12". A bank connection id is not trimmed, so a leading space refuses it, unlike the member id
  // among the relays. The first grant row is one digit short of a full id. A category identifier
  // takes an underscore, as in office_2, but not a hyphen.
  const std::vector<CallCase> cases = {
      {"accounting_connection_action", R"({"itemId":"0","action":"sync"})", {}, "That bank connection is not valid."},
      {"accounting_connection_action", R"({"itemId":" 7c9e6679-7425-40DE-944b-e07fc1f90ae7","action":"remove"})", {},
       "That bank connection is not valid."},
      {"accounting_connection_action", R"({"itemId":"7c9e6679-7425-40DE-944b-e07fc1f90ae7","action":"Sync"})", {},
       "Unknown bank connection action."},
      {"accounting_connection_action", R"({"itemId":"  ","action":"reconnect"})", {}, "That bank connection is not valid."},
      {"accounting_availability", R"({"subject":"Me"})", {},
       "What one person is owed is theirs to see; the whole book is the splits list."},
      {"import_accounting_transactions", R"({"input":null})", {},
       "There is no linked bank to pull from — import the statement as a file instead."},
      {"accounting_dashboard", R"({"scope":"My_Team"})", {}, "That is not a view the accounting ledger has."},
      {"list_accounting_deals", R"({"scope":"own"})", {}, "That is not a view the accounting ledger has."},
      {"accounting_deal_view", R"({"dealId":"4x","view":"nope"})", {},
       "That accounting deal id is not one this workspace could have issued."},
      {"accounting_deal_view", R"({"dealId":"4","view":"Row"})", {}, "That is not a view this deal has."},
      {"list_accounting_records", R"({"collection":"deal-costs","dealId":"abc"})", {},
       "That accounting deal id is not one this workspace could have issued."},
      {"list_accounting_records", R"({"collection":"audit-logs"})", {},
       "This workspace keeps one activity trail, on the record itself."},
      {"list_accounting_records", R"({"collection":"payout-settings"})", {},
       "Payout methods are each person's own here — add yours under Accounting › Settings › Payout method."},
      {"list_accounting_records", R"({"collection":"deal_costs"})", {},
       "That is not an accounting collection this workspace keeps."},
      {"set_accounting_grant", R"({"accountId":"0f8fad5b-d9cb-469f-a165-70867728950","input":{"level":"x"}})", {},
       "That is not a member of this workspace."},
      {"set_accounting_grant", R"({"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","input":{"level":" read"}})", {},
       "Accounting access is either read or manage."},
      {"set_accounting_grant",
       R"({"accountId":"0f8fad5b-d9cb-469f-a165-70867728950e","input":{"level":"read","allAccounts":"true"}})", {},
       "Say whether the access covers every bank account."},
      {"add_accounting_payout_method", R"({"input":[]})", {}, "A payout method needs its details."},
      {"set_accounting_payout_account", R"({"bankAccountId":"1"})", {},
       "Payout methods are each person's own here — add yours under Accounting › Settings › Payout method."},
      {"accounting_payout_profile", "{}", {},
       "Payout methods are each person's own here — add yours under Accounting › Settings › Payout method."},
      {"link_accounting_payout_bank", R"({"holderName":"  ","makeDefault":true})", {}, "Name the account holder first."},
      {"accounting_book", R"({"action":"Settings","input":null})", {}, "Unknown accounting action"},
      {"accounting_book", R"({"action":"classify","input":{"id":"12"}})", {}, "Transaction ID required"},
      {"accounting_book", R"({"action":"deleteCategory","input":{"identifier":"office-supplies"}})", {},
       "Invalid category identifier"},
      {"accounting_book", R"({"action":"saveCategory","input":{"identifier":3}})", {}, "Category identifier required"},
      {"categorise_transaction", R"({"transactionId":"abc"})", {},
       "That transaction id is not one this workspace could have issued."},
      {"accounting_withdrawal_action", R"({"action":"request","withdrawalId":"abc"})", {},
       "That withdrawal id is not one this workspace could have issued."},
      {"accounting_withdrawal_action", R"({"action":"decision","input":{"approve":"true"}})", {},
       "A decision needs the withdrawal it decides."},
      {"accounting_withdrawal_action", R"({"action":"process","withdrawalId":"1","input":{"status":"Paid"}})", {},
       "That is not an outcome a payout can end in."},
      {"accounting_withdrawal_action", R"({"action":"process","withdrawalId":"1"})", {},
       "Recording a payout needs the outcome to record."},
      {"accounting_withdrawal_action", R"({"action":"Request"})", {},
       "That is not something this app does to a withdrawal."},
      {"accounting_split_action", R"({"splitId":"x","action":"delete"})", {},
       "That split id is not one this workspace could have issued."},
      {"accounting_split_action", R"({"splitId":"1","action":"delete"})", {},
       "A stake is retired rather than deleted, so the record of who was on the deal survives."},
      {"accounting_split_action", R"({"splitId":"1","action":"patch","input":{"split_amount":null,"review_reason":"  "}})",
       {}, "Nothing to change."},
      {"accounting_cost_action", R"({"action":"upsert","costId":"abc"})", {},
       "That cost id is not one this workspace could have issued."},
      {"accounting_cost_action", R"({"action":"upsert"})", {}, "A cost has to name the deal it sits on."},
      {"accounting_cost_action", R"({"action":"paid"})", {}, "Marking a cost paid needs the cost."},
      {"update_accounting_deal", R"({"dealId":"1","patch":{"rep1_pct":0.2}})", {},
       "A rep's or team lead's share is a stake on this deal — change it on the split."},
      {"update_accounting_deal", R"({"dealId":"1","patch":{"commission":true}})", {}, "commission needs an amount."},
      {"create_accounting_deal", R"({"input":{"deal_id":5,"deal_date":"2024-05-01"}})", {},
       "The deal needs its reference."},
      {"create_accounting_deal", R"({"input":{"deal_id":"D1","deal_date":"2024-05-01","funded_amount":1,"deal_row_id":"  ","deal_record_id":0}})",
       {}, "An accounting deal has to point at the deal it mirrors."},
      {"upsert_accounting_split", R"({"input":{"accounting_deal_id":-3}})", {}, "A split has to name the deal it sits on."},
      {"upsert_accounting_split", R"({"input":{"accounting_deal_id":1,"user_id":0,"party_name":""}})", {},
       "A split has to name who it is for."},
      {"upsert_accounting_split", R"({"input":{"accounting_deal_id":1,"party_name":"A","split_pct":"0.1"}})", {},
       "A split is a percentage of something, or a flat fee — it needs one."},
      {"upsert_accounting_split", R"({"input":{"accounting_deal_id":1,"party_name":"A","split_amount":null}})", {},
       "The split amount needs an amount."},
  };
  // With every sent list empty, expect_calls registers no route, and the "{}" is not used; a row
  // passes when no request was recorded and the reply is its sentence, compared whole as a JSON
  // string, dashes and full stops included. Blank and zero values count as missing in these rows:
  // a user_id of 0 with an empty party_name names nobody, and a deal_record_id of 0 with a blank
  // deal_row_id points at no deal. A null split_amount is refused when a split is opened, but in a
  // patch it is no change.
  expect_calls(cases, "{}");
}

// Uses a bare command table and no signed-in application, since registering sends nothing through
// the fake. The check runs one way: a name listed here and not registered fails, while a
// registered command missing from the list goes unnoticed.
TEST(AccountingCommands, EveryCommandOfTheLedgerIsRegistered) {
  // Kept by hand, so a new command has to be added here to be covered, and renaming one fails
  // under its old name until this list follows.
  constexpr const char* kNames[] = {
      "accounting_access", "accounting_availability", "accounting_book", "accounting_connection_action",
      "accounting_cost_action", "accounting_dashboard", "accounting_deal_view", "accounting_grants",
      "accounting_payout_destination", "accounting_payout_methods", "accounting_payout_profile",
      "accounting_split_action", "accounting_withdrawal_action", "add_accounting_payout_method",
      "categorise_transaction", "create_accounting_allocation", "create_accounting_deal",
      "default_accounting_payout_method", "delete_accounting_allocation", "import_accounting_csv",
      "import_accounting_transactions", "link_accounting_payout_bank", "list_accounting_bank_connections",
      "list_accounting_categories", "list_accounting_deals", "list_accounting_records",
      "remove_accounting_payout_method", "revoke_accounting_grant", "set_accounting_grant",
      "set_accounting_payout_account", "update_accounting_deal", "upsert_accounting_split"};
  shell::CommandTable table;
  register_commands(table);
  const auto rows = table.rows();
  // A missing name does not end the loop, so one run reports every command that is absent, each by
  // its name.
  for (const char* name : kNames)
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const auto& row) { return row.name == name; })) << name;
}

}  // namespace
}  // namespace vantrel::features::accounting::testing
