/*
 * Runs the servicing commands against a fake HTTP service and checks the requests they send and
 * the JSON they hand back. Plain relays are table rows given to expect_relays, and bad arguments
 * go to expect_refusals. The list and transfer commands reshape their answer, so those tests first
 * script a reply with fake.on, then run call and compare the result. Answers are compared as text,
 * so key order and number spelling count as much as the values.
 */
#include <gtest/gtest.h>

#include "features/servicing/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::servicing {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

class ServicingRelays : public vantrel::testing::FeatureTest<register_commands> {};

constexpr const char* kDeal = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Upper-case hex, where kDeal is lower-case. The save and issue rows below expect this spelling in
// the path, so an id is checked but not folded to one case.
constexpr const char* kSchedule = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// A row gives the command and payload, then the expected method, path, query and body. In
// open_deal_delinquency the outer id 42 replaces the rowId x inside fields, definitionKey is
// added, missed_amount 5 stays 5, and the bare date gains midnight UTC. The list action ignores
// scheduleId, so abc is not refused there. A row id is encoded as one path segment: r 1/2 becomes
// r%201%2F2. A missing enabled is sent as null, not false.
const RelayCase kRelays[] = {
    {"app_sweep_delinquencies", "{}", "POST", "/v1/servicing/delinquencies/sweep", "", "{}"},
    {"open_deal_delinquency", R"({"id":"42","fields":{"rowId":"x","severity":"early","missed_amount":5,"d":"2024-05-01"}})",
     "POST", "/v1/servicing/delinquencies", "",
     R"({"d":"2024-05-01T00:00:00Z","definitionKey":"deals","missedAmount":5,"rowId":"42","severity":"early"})",
     Gives::data},
    {"app_finix_onboard", R"({"onboarding":null})", "POST", "/v1/finix/onboard", "", "null", Gives::data},
    {"app_finix_collect_payment", R"({"paymentId":12})", "POST", "/v1/payments/12/collect", "", "{}", Gives::data},
    {"app_finix_withdraw_payout", R"({"payoutId":-5})", "POST", "/v1/accounting/payouts/-5/withdraw", "", "{}",
     Gives::data},
    {"debt_schedule_request",
     R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"list","scheduleId":"abc","body":{"x":1}})", "GET",
     "/v1/definitions/deals/rows/0f8fad5b-d9cb-469f-a165-70867728950e/debt-schedules", "", nullptr, Gives::data},
    {"debt_schedule_request", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"create","body":null})",
     "POST", "/v1/definitions/deals/rows/0f8fad5b-d9cb-469f-a165-70867728950e/debt-schedules", "", "null",
     Gives::data},
    {"debt_schedule_request",
     R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"save","scheduleId":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","body":{"revision":1}})",
     "PATCH",
     "/v1/definitions/deals/rows/0f8fad5b-d9cb-469f-a165-70867728950e/debt-schedules/"
     "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
     "", R"({"revision":1})", Gives::data},
    {"debt_schedule_request",
     R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","action":"issue","scheduleId":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","body":{"revision":2}})",
     "POST",
     "/v1/definitions/deals/rows/0f8fad5b-d9cb-469f-a165-70867728950e/debt-schedules/"
     "7C9E6679-7425-40DE-944B-E07FC1F90AE7/issue",
     "", R"({"revision":2})", Gives::data},
    {"app_deal_plaid_monitoring", R"({"rowId":"r 1/2"})", "GET", "/v1/definitions/deals/rows/r%201%2F2/plaid/monitoring",
     "", nullptr, Gives::data},
    {"app_set_deal_plaid_monitoring", R"({"rowId":"9"})", "PUT", "/v1/definitions/deals/rows/9/plaid/monitoring", "",
     R"({"enabled":null})", Gives::data},
    {"app_set_deal_plaid_monitoring", R"({"rowId":"9","enabled":false})", "PUT",
     "/v1/definitions/deals/rows/9/plaid/monitoring", "", R"({"enabled":false})", Gives::data},
    {"app_deal_plaid_items", R"({"rowId":"9"})", "GET", "/v1/definitions/deals/rows/9/plaid/items", "", nullptr,
     Gives::data},
};

TEST_F(ServicingRelays, EachSendsItsRequest) { expect_relays(kRelays); }

TEST_F(ServicingRelays, RefusesBeforeSending) {
  // Action names match exactly, so List is unknown, while share is recognised but refused even
  // with two valid ids. Of the bad deal ids, one ends in g, which is not a hex digit, and the
  // other keeps the length of 36 but has its first hyphen one place too far right. The string 12
  // is not converted to a number. That last sentence is compared in its JSON-escaped form, hence
  // the backslashes.
  const Refusal cases[] = {
      {"debt_schedule_request", std::string(R"({"id":")") + kDeal + R"(","action":"share","scheduleId":")" +
                                    kSchedule + R"(","body":{}})",
       "This action is not available for this workspace's signing service."},
      {"debt_schedule_request", std::string(R"({"id":")") + kDeal + R"(","action":"List","body":{}})",
       "Unknown debt schedule action."},
      {"debt_schedule_request", std::string(R"({"id":")") + kDeal + R"(","action":"save","body":{}})",
       "Invalid debt schedule id."},
      {"debt_schedule_request", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950g","action":"list","body":{}})",
       "Invalid deal id."},
      {"debt_schedule_request", R"({"id":"0f8fad5bd-9cb-469f-a165-70867728950e","action":"list","body":{}})",
       "Invalid deal id."},
      {"app_deal_plaid_monitoring", R"({"rowId":" "})", "That row id is empty."},
      {"app_set_deal_plaid_monitoring", R"({"rowId":""})", "That row id is empty."},
      {"app_deal_plaid_items", R"({"rowId":""})", "That row id is empty."},
      {"app_finix_collect_payment", R"({"paymentId":"12"})",
       "invalid args `paymentId` for command `app_finix_collect_payment`: invalid type: string \\\"12\\\", expected i64"},
  };
  expect_refusals(cases);
}

TEST_F(ServicingRelays, DealListsFilterByTheDealAndKeepObjects) {
  // The 7 and the null are not objects, so they are dropped. In the row that stays, amountMinor
  // 12550 becomes amount 125.5 and the keys come out sorted.
  fake.on("GET", "/v1/obligations")
      .reply(200, R"({"data":[{"obligationType":"fee","dueAt":"2024-05-01","amountMinor":12550},7,null]})");
  Answer answer = call("list_deal_obligations", R"({"id":"rec_9 x"})");
  EXPECT_EQ(answer.json, R"([{"amount":125.5,"due_date":"2024-05-01","type":"fee"}])");
  EXPECT_EQ(fake.last_request()->query, "dealRowId=rec_9%20x");

  // An id that reads as a signed 64-bit integer goes out as facilityId in plain form, so +007
  // becomes 7. Other ids go out as dealRowId, percent-encoded. 9223372036854775808 is one past the
  // largest such integer and so counts as text, as does a lone sign.
  const std::pair<const char*, const char*> queries[] = {
      {"481", "facilityId=481"}, {"+007", "facilityId=7"}, {"-0", "facilityId=0"},
      {"9223372036854775808", "dealRowId=9223372036854775808"}, {"", "dealRowId="}, {"+", "dealRowId=%2B"},
      {"-", "dealRowId=-"}, {"row 7/b", "dealRowId=row%207%2Fb"},
  };
  // An object under data where an array is expected reads as an empty list, so the loop can expect
  // [] throughout and vary only the query.
  fake.on("GET", "/v1/cash-flows").reply(200, R"({"data":{"rows":[]}})");
  for (const auto& [id, query] : queries) {
    EXPECT_EQ(call("list_deal_cash_flows", std::string(R"({"id":")") + id + "\"}").json, "[]");
    EXPECT_EQ(fake.last_request()->query, query) << id;
  }
}

// A deal's list in page shape, byte for byte: renamed keys re-sorted, the later of two keys landing on
// one page key winning, cents at every depth, repeated ledger keys read as their last.
TEST_F(ServicingRelays, DealListsAnswerEveryMemberInPageShape) {
  // Later means later in sorted key order, not in the reply's text. In the first case amount 7 is
  // written last, but amountMinor sorts after it, so its last value 1 wins as 0.01. Likewise xY
  // sorts before x_y, so 1 beats 2. Only an integer within signed 64 bits is divided by 100 and
  // loses its suffix; 1.5, 1e2, the string 12 and 9223372036854775808 keep both. Non-objects are
  // dropped at the top level but stay in nested lists.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":[{"obligationType":"fee","type":"z","dueAt":"2024-05-01","due_date":"d","amountMinor":12550,)"
       R"("amountMinor":1,"amount":7}]})",
       R"([{"amount":0.01,"due_date":"d","type":"z"}])"},
      {R"({"data":[{"nested":{"innerKeyMinor":5,"x_y":1,"xY":2,"list":[{"aMinor":-5},3,"s"]},"bigMinor":)"
       R"(9223372036854775808,"negMinor":-9223372036854775808,"fMinor":1.5,"eMinor":1e2,"sMinor":"12",)"
       R"("Minor":3,"ÉtatMinor":4,"escaped\"Key":"\u00e9\u0001","zMinor":null}]})",
       R"([{"":0.03,"big_minor":9223372036854775808,"e_minor":100.0,"escaped\"_key":"é\u0001","f_minor":1.5,)"
       R"("neg":-9.223372036854776e16,"nested":{"inner_key":0.05,"list":[{"a":-0.05},3,"s"],"x_y":1},)"
       R"("s_minor":"12","z_minor":null,"État":0.04}])"},
      {R"({"data":[{"aMinor":100,"a":3,"a_":4,"A":5},7,null,[{"xMinor":1}],"s",{}]})",
       R"([{"a":1.0,"a_":4},{}])"},
      {R"({"data":[{"id":1}],"data":[{"id":2,"id":3}]})", R"([{"id":3}])"},
      {R"([{"flowType":"in","amountMinor":0}])", R"([{"amount":0.0,"flow_type":"in"}])"},
      {R"({"data":{"items":[{"id":1}]}})", "[]"},
      {"", "[]"},
  };
  for (const auto& [reply, expected] : cases) {
    fake.on("GET", "/v1/obligations").reply(200, reply);
    EXPECT_EQ(call("list_deal_obligations", R"({"id":"7"})").json, expected) << reply;
  }
  // The two lists rename differently. Here flowType becomes type and obligationType becomes
  // obligation_type; in list_deal_obligations it is obligationType that becomes type, and flowType
  // becomes flow_type.
  fake.on("GET", "/v1/cash-flows")
      .reply(200, R"({"data":[{"flowType":"in","obligationType":"o","amountMinor":250}]})");
  EXPECT_EQ(call("list_deal_cash_flows", R"({"id":"7"})").json,
            R"([{"amount":2.5,"obligation_type":"o","type":"in"}])");
}

TEST_F(ServicingRelays, DelinquenciesOfOneDeal) {
  // The match is on rowId as a string, so the row holding the number 42 is left out along with row
  // 7 and the bare x.
  fake.on("GET", "/v1/servicing/delinquencies")
      .reply(200, R"({"data":[{"rowId":"42","missedAmountMinor":500},{"rowId":42},{"rowId":"7"},"x"]})");
  EXPECT_EQ(call("list_deal_delinquencies", R"({"id":"42"})").json, R"([{"missed_amount":5.0,"row_id":"42"}])");
  fake.on("GET", "/v1/servicing/delinquencies").reply(200, R"({"data":{"items":[]}})");
  EXPECT_EQ(call("list_deal_delinquencies", R"({"id":"42"})").json, "[]");
}

// The deal's rows are picked from a list of the whole workspace; the picked ones must come back exactly as
// the whole answer read as a value would give them: the last of a repeated key, escapes read, numbers
// in the forms the writer gives them.
TEST_F(ServicingRelays, DelinquenciesOfOneDealKeepTheAnswersOwnValues) {
  // A row is matched on its last rowId once escapes are read, so 7 then 42 is kept and 42 then 7
  // is not. The last data wins too, even when that leaves no rows. An incoming row_id does not
  // match, nor does 42 with a trailing space. 18446744073709551616 is too big for 64 bits and
  // comes back as a floating-point number.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":[{"rowId":"42","rowId":"7"},{"rowId":"7","rowId":"42","amountMinor":1}]})",
       R"([{"amount":0.01,"row_id":"42"}])"},
      {R"({"data":[{"rowId":"4\u0032","n":{"deep":[1,2.50,-0,1e2,18446744073709551616]},"s":"\u00e9\n"}]})",
       R"([{"n":{"deep":[1,2.5,0,100.0,1.8446744073709552e19]},"row_id":"42","s":"é\n"}])"},
      {R"({"data":[{"rowId":"42","totalOutstandingMinor":9223372036854775807,"startedAt":"2024-05-01"},)"
       R"({"rowId":null},[],{"rowId":["42"]},{"row_id":"42"}]})",
       R"([{"row_id":"42","started_at":"2024-05-01","total_outstanding":9.223372036854776e16}])"},
      {R"({"data":[{"rowId":"42"}],"data":[{"rowId":"41"}]})", "[]"},
      {R"({"d\u0061ta":[{"rowId":"42","x":1}]})", R"([{"row_id":"42","x":1}])"},
      {R"([{"rowId":"42"},{"rowId":"42 "}])", R"([{"row_id":"42"}])"},
      {R"({"data":"42"})", "[]"},
      {"", "[]"},
  };
  for (const auto& [reply, expected] : cases) {
    fake.on("GET", "/v1/servicing/delinquencies").reply(200, reply);
    EXPECT_EQ(call("list_deal_delinquencies", R"({"id":"42"})").json, expected) << reply;
  }
}

TEST_F(ServicingRelays, TransfersAreReshaped) {
  // Zero is a real filter and is sent, while null counts as absent. The query puts deal before
  // payout although the payload has them the other way round.
  const std::pair<const char*, const char*> queries[] = {
      {"{}", ""}, {R"({"payoutId":9,"dealId":12})", "deal=12&payout=9"}, {R"({"paymentId":0})", "payment=0"},
      {R"({"paymentId":null})", ""},
  };
  fake.on("GET", "/v1/finix/transfers").reply(200, R"({"data":[{"id":1}],"identity":{"id":"i"},"page":2})");
  for (const auto& [payload, query] : queries) {
    EXPECT_EQ(call("app_finix_transfers", payload).json, R"({"identity":{"id":"i"},"transfers":[{"id":1}]})");
    EXPECT_EQ(fake.last_request()->query, query) << payload;
  }
  // An absent data gives an empty list, but a null data stays null. An empty reply, or one that is
  // not an object, counts as having neither member. The data nested under aa is not taken for the
  // top-level one.
  const std::pair<const char*, const char*> shapes[] = {
      {R"({"identity":null})", R"({"identity":null,"transfers":[]})"},
      {"[]", R"({"identity":null,"transfers":[]})"},
      {R"({"data":null})", R"({"identity":null,"transfers":null})"},
      {"", R"({"identity":null,"transfers":[]})"},
      {R"("data")", R"({"identity":null,"transfers":[]})"},
      {R"({"data":[1],"identity":{"b":1,"a":[2.50]},"d\u0061ta":{"z":1,"y":"\u00e9"},"identity":7})",
       R"({"identity":7,"transfers":{"y":"é","z":1}})"},
      {R"({"zz":1,"data":[{"id":1,"id":2,"amount":-0,"big":1e300,"small":-1.50e-7}],"aa":{"data":3}})",
       R"({"identity":null,"transfers":[{"amount":0,"big":1e300,"id":2,"small":-1.5e-7}]})"},
  };
  for (const auto& [reply, expected] : shapes) {
    fake.on("GET", "/v1/finix/transfers").reply(200, reply);
    EXPECT_EQ(call("app_finix_transfers").json, expected) << reply;
  }
}

// The workspace-wide lists fail on an answer that is not JSON, or a refused request, with the request's
// own sentence.
TEST_F(ServicingRelays, WorkspaceListsRefuseWithTheRequestsSentence) {
  struct Case {
    const char* command;
    const char* payload;
    const char* route;
    int status;
    const char* reply;
    const char* error;
  };
  // The column is where reading stopped: in the first reply the bracket after the comma is the
  // 25th character. The row for deal 42 was complete by then, yet the whole answer fails rather
  // than giving a partial list. The top-level message in the 404 reply does not replace the status
  // text.
  const Case cases[] = {
      {"list_deal_delinquencies", R"({"id":"42"})", "/v1/servicing/delinquencies", 200,
       R"({"data":[{"rowId":"42"},])", R"("unexpected response shape: trailing comma at line 1 column 25")"},
      {"list_deal_delinquencies", R"({"id":"42"})", "/v1/servicing/delinquencies", 200, R"({"data":[] x)",
       R"("unexpected response shape: expected `,` or `}` at line 1 column 12")"},
      {"list_deal_delinquencies", R"({"id":"42"})", "/v1/servicing/delinquencies", 404,
       R"({"message":"No such workspace"})", R"("HTTP 404 Not Found")"},
      {"list_deal_obligations", R"({"id":"7"})", "/v1/obligations", 200, R"({"data":[{"amountMinor":1})",
       R"("unexpected response shape: EOF while parsing a list at line 1 column 26")"},
      {"list_deal_obligations", R"({"id":"7"})", "/v1/obligations", 502, "",
       "\"Vantrel couldn't finish that \u2014 try again in a moment (HTTP 502).\""},
      {"app_finix_transfers", "{}", "/v1/finix/transfers", 200, R"({"data":[{"id":1,}]})",
       R"("unexpected response shape: trailing comma at line 1 column 18")"},
      {"app_finix_transfers", "{}", "/v1/finix/transfers", 200, R"({"data":[{"big":1e400}]})",
       R"("unexpected response shape: number out of range at line 1 column 21")"},
      {"app_finix_transfers", "{}", "/v1/finix/transfers", 403, "", R"("HTTP 403 Forbidden")"},
  };
  for (const auto& c : cases) {
    fake.on("GET", c.route).reply(c.status, c.reply);
    const Answer answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.reply;
    EXPECT_EQ(answer.json, c.error) << c.reply;
  }
}

TEST_F(ServicingRelays, PaymentStubsSendNothing) {
  // An empty scheduleId is not refused here: the answer is an empty list and the fake service sees
  // no request.
  EXPECT_EQ(call("list_servicing_authorizations", R"({"scheduleId":""})").json, "[]");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::servicing
