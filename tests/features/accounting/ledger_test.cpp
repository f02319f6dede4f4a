/*
 * Drives the ledger's reading and writing commands and checks both sides of each: the exact
 * requests that go out and the JSON or sentence that comes back. The platform counts money in
 * whole minor units while the commands speak decimal text, so many of the checks are about that
 * conversion, its bounds and its refusals. Within a test, a later fake.on for the same route
 * replaces the earlier answer, whereas clear_requests drops only what was recorded and leaves the
 * answers standing; the tests with several stages rely on both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting_fixture.hpp"

namespace vantrel::features::accounting::testing {
namespace {

// The visibility a deal list reports when the access request fails: the caller's own deals and no
// view of all splits.
constexpr const char* kDefaultVisibility =
    R"({"allowed_scopes":["mine"],"can_view_all_splits":false,"effective_scope":"mine","requested_scope":"mine","role_keys":[]})";

// A page size of 0 is raised to 1. The false in hold_active is a filter of its own and is sent as
// onHold=false, not treated as absent. The access request answers 500, yet the list still
// succeeds, because only the visibility depends on it and that has a fallback.
TEST_F(AccountingTest, TheDealListSendsItsFiltersAndFallsBackToTheDefaultAccess) {
  fake.on("GET", "/v1/accounting/deals").reply(200, R"({"data":[]})");
  fake.on("GET", "/v1/accounting/me/access").reply(500);
  const auto answer = call("list_accounting_deals",
                           R"({"pageSizeRequested":0,"filters":{"status":" paid out ","hold_active":false,"is_past_sla":true}})");
  EXPECT_EQ(answer.json, std::string(R"({"deals":[],"pagination":{"limit":1,"page":1,"total":0},"visibility":)") +
                             kDefaultVisibility + "}");
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{
                              "GET /v1/accounting/deals?limit=1&status=paid%20out&onHold=false&pastSla=true",
                              "GET /v1/accounting/me/access"}));
}

TEST_F(AccountingTest, TheDealListEncodesItsStatusAndDropsPaidOutRowsOnRequest) {
  // Of these three rows the first is dropped for is_paid_out false, a filter applied to the answer
  // and not sent. The bare 7 is no record, but it stays as a row whose id is null, so the total,
  // counted after the drop, is 2.
  fake.on("GET", "/v1/accounting/deals")
      .reply(200, R"({"data":[{"id":1,"status":"paid_out"},{"id":2},7]})");
  fake.on("GET", "/v1/accounting/me/access").reply(200, R"({"data":{"view":"team","readBooks":true}})");
  const auto answer =
      call("list_accounting_deals", R"({"scope":" mine ","page":3,"pageSizeRequested":900,"filters":{"status":"a&b=c+d/é","is_paid_out":false}})");
  // The page size 900 is capped at 500, and page 3 is not sent. Reserved characters are escaped
  // one by one, and é as its two UTF-8 bytes, %C3%A9, so a & or = inside the status cannot start
  // another parameter.
  EXPECT_EQ(sent_lines().front(), "GET /v1/accounting/deals?limit=500&status=a%26b%3Dc%2Bd%2F%C3%A9");
  const Json page = vantrel::testing::parsed(answer.json);
  ASSERT_EQ(page["deals"].size(), 2u);
  EXPECT_EQ(page["deals"][0]["id"], 2);
  EXPECT_EQ(page["deals"][1]["id"], nullptr);
  EXPECT_EQ(page["pagination"]["total"], 2);
  // The requested scope is echoed with its spaces, while the effective one comes from the access:
  // view "team" becomes "my_team".
  EXPECT_EQ(page["visibility"]["requested_scope"], " mine ");
  EXPECT_EQ(page["visibility"]["effective_scope"], "my_team");
  EXPECT_EQ(page["visibility"]["can_view_all_splits"], true);
}

TEST_F(AccountingTest, TheReconciliationViewAsksForTheAccessFirst) {
  fake.on("GET", "/v1/accounting/me/access").reply(200, R"({"data":{"view":"books","readBooks":true}})");
  fake.on("GET", "/v1/accounting/allocations").reply(200, R"({"data":[{"id":3,"amountMinor":125}]})");
  fake.on("GET", "/v1/accounting/deals/42")
      .reply(200, R"({"data":{"commissionMinor":50000,"rollup":{"commissionCollectedMinor":65000}}})");
  const Json view = vantrel::testing::parsed(call("accounting_deal_view", R"({"dealId":" 42 ","view":"reconciliation"})").json);
  // The first access request decides whether the books may be read at all; the last one supplies
  // the visibility of the finished view. The deal id is trimmed before it goes into a path or
  // query.
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"GET /v1/accounting/me/access",
                                                    "GET /v1/accounting/allocations?dealId=42&limit=200",
                                                    "GET /v1/accounting/deals/42", "GET /v1/accounting/me/access"}));
  // Open is owed minus collected: 50000 - 65000 = -15000 minor units, shown as -150.00, so a deal
  // collected beyond its commission goes negative instead of stopping at zero. The psf figures are
  // absent on both sides and count as 0.
  EXPECT_EQ(view["open_balances"], vantrel::testing::parsed(R"({"commission":"-150.00","psf":"0.00"})"));
  EXPECT_EQ(view["allocations"][0]["amount"], "1.25");
  EXPECT_EQ(view["visibility"]["effective_scope"], "all");

  // Without the books only the access is asked for.
  fake.on("GET", "/v1/accounting/me/access").reply(200, R"({"data":{"view":"books","readBooks":"true"}})");
  fake.clear_requests();
  // The text "true" in readBooks is not the boolean, so the books stay closed and the allocations
  // are an empty list. The single access answer then serves for the visibility too, and an empty
  // scope is echoed as given.
  EXPECT_EQ(call("accounting_deal_view", R"({"dealId":"42","view":"reconciliation","scope":""})").json,
            R"({"allocations":[],"visibility":{"allowed_scopes":["all"],"can_view_all_splits":false,"effective_scope":"all","requested_scope":"","role_keys":[]}})");
  EXPECT_EQ(sent_lines(), std::vector<std::string>{"GET /v1/accounting/me/access"});
}

TEST_F(AccountingTest, OpenBalancesAndTheDashboardStopAtTheIntegerBounds) {
  fake.on("GET", "/v1/accounting/me/access").reply(200, R"({"data":{"view":"books","readBooks":true}})");
  fake.on("GET", "/v1/accounting/allocations").reply(200, R"({"data":{}})");
  fake.on("GET", "/v1/accounting/deals/1")
      .reply(200, R"({"data":{"commissionMinor":-9223372036854775807,"psfMinor":9223372036854775807,"rollup":{"commissionCollectedMinor":10,"psfCollectedMinor":-10}}})");
  const Json view = vantrel::testing::parsed(call("accounting_deal_view", R"({"dealId":"1","view":"reconciliation"})").json);
  // Taking 10 from -9223372036854775807 would pass the lowest 64-bit integer, so the result stops
  // at -9223372036854775808, printed as -92233720368547758.08. The psf goes the other way:
  // subtracting -10 from the highest value stays at the highest.
  EXPECT_EQ(view["open_balances"]["commission"], "-92233720368547758.08");
  EXPECT_EQ(view["open_balances"]["psf"], "92233720368547758.07");

  // A refused access turns the dashboard into the personal one, built from the caller's own
  // availability.
  fake.on("GET", "/v1/accounting/me/access").reply(403);
  fake.on("GET", "/v1/accounting/me/availability")
      .reply(200, R"({"data":{"availableMinor":5,"deals":[{"dealId":7,"drawnMinor":9223372036854775807,"isHeld":true},)"
                  R"({"dealId":"7","drawnMinor":9223372036854775807},{"dealId":" 9 ","isHeld":"true"},{"entitledMinor":100},3]}})");
  const Json personal = vantrel::testing::parsed(call("accounting_dashboard", "{}").json);
  EXPECT_EQ(personal["personal"], true);
  // The five entries make two deals, not five. The two drawn amounts would overflow when added, so
  // the sum stays at the highest 64-bit value. The entry without a dealId still adds its 100 minor
  // units to the commission, giving 1.00, and the text "true" in isHeld does not count as a hold,
  // which leaves one.
  EXPECT_EQ(personal["total_deals"], 2);
  EXPECT_EQ(personal["total_drawn"], "92233720368547758.07");
  EXPECT_EQ(personal["total_commission"], "1.00");
  EXPECT_EQ(personal["total_available"], "0.05");
  EXPECT_EQ(personal["deals_on_hold"], 1);
  EXPECT_EQ(personal["visibility"]["effective_scope"], "mine");
}

TEST_F(AccountingTest, AmountsAreReadAsDecimalText) {
  struct Case {
    const char* amount;
    const char* sent;  // the amountMinor sent, or the refusal
  };
  // 92233720368547758.07 is the highest 64-bit integer in minor units, and one cent more is
  // refused. 1e16 would fit, being 1e18 minor units, so it is refused for its spelling and not for
  // its size. The tail of 1.abc is longer than two places and gets the precision sentence,
  // although it holds letters.
  const Case cases[] = {
      {R"(" 7.25 ")", "725"},
      {"0.1", "10"},
      {R"(".5")", "50"},
      {"1000.0", "100000"},
      {R"("-0.01")", "-1"},
      {"7.25", "725"},
      {R"("92233720368547758.07")", "9223372036854775807"},
      {R"("1.abc")", "The allocation is more precise than a cent."},
      {R"("1,000")", "The allocation is not an amount this ledger can record."},
      {R"("99999999999999999999")", "The allocation is not an amount this ledger can record."},
      {"1e16", "The allocation is not an amount this ledger can record."},
      {R"("92233720368547758.08")", "The allocation is larger than this ledger records."},
      {R"("-")", "The allocation needs an amount."},
      {"null", "The allocation needs an amount."},
  };
  fake.on("POST", "/v1/accounting/allocations").reply(200, R"({"data":{"id":1}})");
  for (const auto& c : cases) {
    fake.clear_requests();
    // The amount is pasted in as raw JSON, so a row decides whether it arrives as text or as a
    // number: " 7.25 " carries its own quotes, 0.1 does not.
    const auto answer = call("create_accounting_allocation",
                             std::string(R"({"input":{"deal_id":" 12 ","allocation_type":" clawback ","amount":)") + c.amount + "}}");
    // Refusals are told from accepted amounts by their first word. A new refusal row has to begin
    // with "The ", or its sentence would be pasted into the expected body as a number.
    if (std::string(c.sent).starts_with("The ")) {
      EXPECT_EQ(answer.json, json::write(Json(c.sent))) << c.amount;
      EXPECT_TRUE(fake.requests().empty()) << c.amount;
      continue;
    }
    // Stops the test when nothing was sent, since the next check indexes the first request.
    ASSERT_EQ(fake.requests().size(), 1u) << c.amount;
    EXPECT_EQ(fake.requests()[0].body, std::string(R"({"allocationType":"clawback_recovery","amountMinor":)") + c.sent +
                                           R"(,"dealId":12,"notes":""})")
        << c.amount;
  }
}

TEST_F(AccountingTest, ANewDealOpensItsStakesAndSaysWhatWasRecordedWhenOneFails) {
  fake.on("POST", "/v1/accounting/deals").reply(200, R"({"data":{"id":5}})");
  // The first stake is accepted and those after it fail with 500, which leaves a deal that is
  // recorded with part of its stakes.
  fake.on("POST", "/v1/accounting/deal-splits").reply(200, "{}").times(1).reply(500);
  const auto answer = call("create_accounting_deal", R"({"input":{"deal_id":" D-1 ","deal_date":"2024-05-01T09:30:00Z",)"
                                                     R"("funded_amount":"1,5","deal_record_id":"17"}})");
  // Amounts are checked before the deal is posted, so "1,5" leaves nothing behind on the platform.
  EXPECT_EQ(answer.json, R"("The funded amount is not an amount this ledger can record.")");
  EXPECT_TRUE(fake.requests().empty());

  const auto created = call("create_accounting_deal",
                            R"({"input":{"deal_id":" D-1 ","deal_date":"2024-05-01T09:30:00Z","funded_amount":1000,"commission":null,)"
                            R"("psf":"2.5","deal_record_id":"17","sla_days":"-3","rep1_pct":0.25,"rep1_name":" Ana ",)"
                            R"("rep2_pct":0.5,"tl_pct":0.05}})");
  EXPECT_FALSE(created.ok);
  EXPECT_EQ(created.json,
            R"("The deal was recorded, but not all of its stakes — add the missing ones on the split instead of creating the deal again. Vantrel couldn't finish that — try again in a moment (HTTP 500).")");
  // The time is cut from the date, 1000 becomes 100000 minor units, and the null commission is
  // left out. A share of 0.25 is sent as 250000 parts per million, and rep2, who has no name, goes
  // out as "rep". The failure on rep2 ends the work, so the team lead's stake is not tried.
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{
                R"(POST /v1/accounting/deals {"dealDate":"2024-05-01","facilityId":17,"fundedAmountMinor":100000,"psfMinor":250,"reference":"D-1","slaDays":-3})",
                R"(POST /v1/accounting/deal-splits {"basis":"commission","dealId":5,"externalParty":"Ana","partyKind":"rep","sharePpm":250000})",
                R"(POST /v1/accounting/deal-splits {"basis":"commission","dealId":5,"externalParty":"rep","partyKind":"rep","sharePpm":500000})"}));

  // A deal whose id did not come back opens no stake at all, never one on deal 0.
  fake.on("POST", "/v1/accounting/deals").reply(200, R"({"data":{"reference":"D-2"}})");
  fake.clear_requests();
  EXPECT_EQ(call("create_accounting_deal",
                 R"({"input":{"deal_id":"D-2","deal_date":"d","funded_amount":1,"deal_row_id":" r1 ","tl_pct":1e300}})")
                .json,
            R"("The deal was recorded, but the ledger did not give its id, so its stakes were not opened — add them on the split.")");
  // The trimmed deal_row_id points at the mirrored deal here, in place of a facilityId. The date
  // "d" is passed on as it is.
  EXPECT_EQ(sent_lines(), std::vector<std::string>{
                              R"(POST /v1/accounting/deals {"dealDate":"d","dealRowId":"r1","fundedAmountMinor":100,"reference":"D-2"})"});

  // A huge share is capped rather than overflowing.
  fake.on("POST", "/v1/accounting/deals").reply(200, R"({"data":{"id":"6"}})");
  fake.on("POST", "/v1/accounting/deal-splits").reply(200, "{}");
  fake.clear_requests();
  const auto whole = call("create_accounting_deal",
                          R"({"input":{"deal_id":"D-3","deal_date":"d","funded_amount":1,"deal_record_id":2,"tl_pct":1e300,"tl_name":" T "}})");
  EXPECT_TRUE(whole.ok) << whole.json;
  // The deal id came back as the text "6" and is accepted as the number 6. The cap is 1000000
  // parts per million, the whole of the basis.
  EXPECT_EQ(sent_lines().back(),
            R"(POST /v1/accounting/deal-splits {"basis":"commission","dealId":6,"externalParty":"T","partyKind":"team_lead","sharePpm":1000000})");
}

// Replacing a split takes two requests, retire and then open, and nothing undoes the first when
// the second fails. The sentence therefore names split 12 as retired and adds the platform's own
// reason, so the caller knows to open a new split instead of repeating the replacement.
TEST_F(AccountingTest, AReplacedSplitIsRetiredFirstAndItsLostReplacementIsNamed) {
  fake.on("POST", "/v1/accounting/deal-splits/12/deactivate").reply(200, "{}");
  fake.on("POST", "/v1/accounting/deal-splits").reply(422, R"({"error":{"message":"That party is not on this deal."}})");
  const auto answer = call("upsert_accounting_split",
                           R"({"input":{"id":"12","accounting_deal_id":"4","role":"Team Lead","user_id":7,"party_name":"Ana",)"
                           R"("split_pct":0.1,"split_amount":500}})");
  EXPECT_EQ(answer.json,
            R"("Split 12 was retired, but its replacement was not opened — open it again as a new split. That party is not on this deal.")");
  // Where the input offers two choices, one wins: user_id 7 is sent and the party name dropped,
  // and the share 0.1 is sent as 100000 parts per million and the flat 500 dropped.
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{
                              "POST /v1/accounting/deal-splits/12/deactivate {}",
                              R"(POST /v1/accounting/deal-splits {"basis":"commission","crmUserId":7,"dealId":4,"partyKind":"team_lead","sharePpm":100000})"}));

  // A retire that is refused opens nothing.
  fake.on("POST", "/v1/accounting/deal-splits/12/deactivate").reply(409, R"({"error":{"message":"Already retired."}})");
  fake.clear_requests();
  EXPECT_EQ(call("upsert_accounting_split", R"({"input":{"id":12,"accounting_deal_id":4,"party_name":"Ana","split_amount":5}})").json,
            R"("Already retired.")");
  EXPECT_EQ(fake.requests().size(), 1u);

  // Without a split to replace, a refusal is the platform's own sentence.
  fake.clear_requests();
  // An id of 0 means no split to replace, so no deactivate goes out. The 422 answer set at the
  // start still stands for the opening request. The role defaults to rep, and the flat 5 is sent
  // as 500 minor units.
  EXPECT_EQ(call("upsert_accounting_split", R"({"input":{"id":0,"accounting_deal_id":4,"party_name":"Ana","split_amount":5}})").json,
            R"("That party is not on this deal.")");
  EXPECT_EQ(sent_lines(), std::vector<std::string>{
                              R"(POST /v1/accounting/deal-splits {"basis":"commission","dealId":4,"externalParty":"Ana","flatAmountMinor":500,"partyKind":"rep"})"});
}

TEST_F(AccountingTest, ReadersShapeTheLedgersRecords) {
  fake.on("GET", "/v1/accounting/deals/9/detail")
      .reply(200, R"({"data":{"deal":{"id":9,"view":"mine","holdState":"held","status":"paid_out","facilityId":0,"dealRowId":null,)"
                  R"("commissionMinor":1,"mine":{"entitledMinor":10000,"collectedMinor":2500,"isHeld":true}},)"
                  R"("splits":[{"id":1,"sharePpm":250000,"externalParty":"","accountId":"acc","basis":"psf","held":true,"status":"inactive",)"
                  R"("availability":{"entitledMinor":700}},{"id":2,"flatAmountMinor":150,"availability":{},"held":"true"}]}})");
  fake.on("GET", "/v1/accounting/me/access").reply(200, R"({"data":[]})");
  const Json detail = vantrel::testing::parsed(call("accounting_deal_view", R"({"dealId":"9","view":"detail"})").json);
  const Json& deal = detail["deal"];
  // In the "mine" view the commission is the caller's entitlement, 10000 minor units, and not the
  // deal's commissionMinor of 1. What is open is 10000 - 2500 = 7500, or 75.00, and a missing
  // drawn amount reads as 0.00.
  EXPECT_EQ(deal["commission"], "100.00");
  EXPECT_EQ(deal["revenue_open"], "75.00");
  EXPECT_EQ(deal["my_drawn"], "0.00");
  EXPECT_EQ(deal["hold_active"], true);
  EXPECT_EQ(deal["is_paid_out"], true);
  // A facilityId of 0 is kept as a number, while a null dealRowId leaves its key out altogether.
  EXPECT_EQ(deal["deal_record_id"], 0);
  EXPECT_FALSE(deal.contains("deal_row_id"));
  EXPECT_EQ(deal["is_past_sla"], false);
  EXPECT_EQ(detail["costs"], Json::array());
  const Json& held = detail["splits"][0];
  // An empty externalParty falls back to the accountId. The share turns back from 250000 parts per
  // million into 0.25, and the amount comes from the split's availability, 700 minor units.
  EXPECT_EQ(held["party_name"], "acc");
  EXPECT_EQ(held["split_basis"], "fee");
  EXPECT_EQ(held["split_pct"], 0.25);
  EXPECT_EQ(held["split_amount"], "7.00");
  EXPECT_EQ(held["drawn_amount"], "0.00");
  EXPECT_EQ(held["status"], "inactive");
  const Json& flat = detail["splits"][1];
  // With an empty availability the amount is the flat one, and available_amount is left out, not
  // reported as zero. A missing status reads as active, and a held that is the text "true" is no
  // hold.
  EXPECT_EQ(flat["split_amount"], "1.50");
  EXPECT_FALSE(flat.contains("available_amount"));
  EXPECT_EQ(flat["status"], "active");
  EXPECT_EQ(flat["hold_active"], false);
}

TEST_F(AccountingTest, BankConnectionsAndCategoriesAreReshaped) {
  fake.on("GET", "/v1/accounting/plaid-connections")
      .reply(200, R"({"data":[{"item":{"id":"i1","status":"linked","syncPending":true},"accounts":[{"plaidAccountId":"p","selected":false},1]},)"
                  R"({"item":{"status":"Linked"}},{}]})");
  // Only the exact status "linked" becomes "connected"; "Linked" and a missing status both read as
  // "error". An account that is no record, like the 1, still gives an entry with all its fields
  // null, so the lists keep their length.
  EXPECT_EQ(call("list_accounting_bank_connections").json,
            R"({"connections":[{"accounts":[{"id":null,"mask":null,"name":null,"plaid_account_id":"p","selected":false},)"
            R"({"id":null,"mask":null,"name":null,"plaid_account_id":null,"selected":null}],"institution_name":null,"item_id":"i1",)"
            R"("last_error":null,"last_synced_at":null,"status":"connected","sync_pending":true},)"
            R"({"accounts":[],"institution_name":null,"item_id":null,"last_error":null,"last_synced_at":null,"status":"error","sync_pending":null},)"
            R"({"accounts":[],"institution_name":null,"item_id":null,"last_error":null,"last_synced_at":null,"status":"error","sync_pending":null}]})");

  fake.on("GET", "/v1/accounting/categories")
      .reply(200, R"({"data":[{"id":7,"identifier":"rent","active":true},{"identifier":"old","active":false},{"identifier":"x"},null]})");
  // The identifier takes the place of the numeric id, so 7 is reported as "rent". Without
  // includeInactive a category needs active to be true: "x", which does not say, is hidden along
  // with "old".
  EXPECT_EQ(call("list_accounting_categories").json, R"({"categories":[{"active":true,"id":"rent","identifier":"rent"}]})");
  EXPECT_EQ(call("list_accounting_categories", R"({"includeInactive":true})").json,
            R"({"categories":[{"active":true,"id":"rent","identifier":"rent"},{"active":false,"id":"old","identifier":"old"},)"
            R"({"id":"x","identifier":"x"},{"id":null}]})");
}

}  // namespace
}  // namespace vantrel::features::accounting::testing
