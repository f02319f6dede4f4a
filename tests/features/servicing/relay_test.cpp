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
constexpr const char* kSchedule = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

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
  fake.on("GET", "/v1/obligations")
      .reply(200, R"({"data":[{"obligationType":"fee","dueAt":"2024-05-01","amountMinor":12550},7,null]})");
  Answer answer = call("list_deal_obligations", R"({"id":"rec_9 x"})");
  EXPECT_EQ(answer.json, R"([{"amount":125.5,"due_date":"2024-05-01","type":"fee"}])");
  EXPECT_EQ(fake.last_request()->query, "dealRowId=rec_9%20x");

  const std::pair<const char*, const char*> queries[] = {
      {"481", "facilityId=481"}, {"+007", "facilityId=7"}, {"-0", "facilityId=0"},
      {"9223372036854775808", "dealRowId=9223372036854775808"}, {"", "dealRowId="}, {"+", "dealRowId=%2B"},
      {"-", "dealRowId=-"}, {"row 7/b", "dealRowId=row%207%2Fb"},
  };
  fake.on("GET", "/v1/cash-flows").reply(200, R"({"data":{"rows":[]}})");
  for (const auto& [id, query] : queries) {
    EXPECT_EQ(call("list_deal_cash_flows", std::string(R"({"id":")") + id + "\"}").json, "[]");
    EXPECT_EQ(fake.last_request()->query, query) << id;
  }
}

TEST_F(ServicingRelays, DelinquenciesOfOneDeal) {
  fake.on("GET", "/v1/servicing/delinquencies")
      .reply(200, R"({"data":[{"rowId":"42","missedAmountMinor":500},{"rowId":42},{"rowId":"7"},"x"]})");
  EXPECT_EQ(call("list_deal_delinquencies", R"({"id":"42"})").json, R"([{"missed_amount":5.0,"row_id":"42"}])");
  fake.on("GET", "/v1/servicing/delinquencies").reply(200, R"({"data":{"items":[]}})");
  EXPECT_EQ(call("list_deal_delinquencies", R"({"id":"42"})").json, "[]");
}

TEST_F(ServicingRelays, TransfersAreReshaped) {
  const std::pair<const char*, const char*> queries[] = {
      {"{}", ""}, {R"({"payoutId":9,"dealId":12})", "deal=12&payout=9"}, {R"({"paymentId":0})", "payment=0"},
      {R"({"paymentId":null})", ""},
  };
  fake.on("GET", "/v1/finix/transfers").reply(200, R"({"data":[{"id":1}],"identity":{"id":"i"},"page":2})");
  for (const auto& [payload, query] : queries) {
    EXPECT_EQ(call("app_finix_transfers", payload).json, R"({"identity":{"id":"i"},"transfers":[{"id":1}]})");
    EXPECT_EQ(fake.last_request()->query, query) << payload;
  }
  const std::pair<const char*, const char*> shapes[] = {
      {R"({"identity":null})", R"({"identity":null,"transfers":[]})"},
      {"[]", R"({"identity":null,"transfers":[]})"},
      {R"({"data":null})", R"({"identity":null,"transfers":null})"},
  };
  for (const auto& [reply, expected] : shapes) {
    fake.on("GET", "/v1/finix/transfers").reply(200, reply);
    EXPECT_EQ(call("app_finix_transfers").json, expected) << reply;
  }
}

TEST_F(ServicingRelays, PaymentStubsSendNothing) {
  EXPECT_EQ(call("list_servicing_authorizations", R"({"scheduleId":""})").json, "[]");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::servicing
