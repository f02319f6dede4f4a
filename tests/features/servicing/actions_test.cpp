/*
 * Checks how the servicing commands turn a page's form into an API request and the reply into the
 * page's shape. Each test hands sent() a command, a JSON payload and the method and path to be
 * called, then compares the body that went out or the answer that came back. The refusal table
 * covers payloads turned down with a fixed sentence before any request. Expected JSON lists its
 * keys in sorted order, so a new field belongs at its alphabetical place.
 */
#include <gtest/gtest.h>

#include <string>

#include "features/servicing/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::servicing {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::Refusal;
using vantrel::testing::repeated;

class Servicing : public vantrel::testing::FeatureTest<register_commands> {};

TEST_F(Servicing, RecordsAPaymentInLedgerShapeAndStripsTheAnswer) {
  // The id is trimmed from " 42 " to 42 before it goes into the path. 125 becomes 12500 minor
  // units, and the bare processed_at date becomes midnight UTC.
  auto [body, answer] = sent(
      "payment_action",
      R"({"paymentId":" 42 ","action":"record","input":{"actual_amount":125,"processed_at":"2024-05-01",)"
      R"("allocations":[{"type":"fee","amount":25.5,"memo":"x"}]}})",
      "POST", "/v1/payments/42/record",
      R"({"data":{"id":1,"bank":{"account_number":"1","name":"B"},"actualAmountMinor":12500}})");
  // The amount inside an allocation stays 25.5, not 2550, because only the top level is converted
  // to minor units. The allocation is also rebuilt: memo is dropped and a missing description goes
  // out as null.
  EXPECT_EQ(body,
            R"({"actualAmountMinor":12500,"allocations":[{"amount":25.5,"description":null,"type":"fee"}],)"
            R"("processedAt":"2024-05-01T00:00:00Z"})");
  EXPECT_EQ(answer.json, R"({"actual_amount":125.0,"bank":{"name":"B"},"id":1})");
}

TEST_F(Servicing, PaymentBodies) {
  struct Case {
    const char* action;
    const char* payload;
    const char* body;
  };
  // reconcile ignores the input given here and sends {}. missed takes an input that is not an
  // object and sends an empty reason, while failed and waive trim their texts. record leaves out a
  // null method and allocations that are not an array, yet keeps an empty array. The batch_id has
  // a date's ten characters but stays as it is.
  const Case cases[] = {
      {"reconcile", R"({"paymentId":"+42","action":"reconcile","input":{"actual_amount":0,"external_transaction_id":"x"}})", "{}"},
      {"missed", R"({"paymentId":"42","action":"missed","input":["x"]})", R"({"reason":""})"},
      {"failed", R"({"paymentId":"42","action":"failed","input":{"reason":" r ","code":" c "}})", R"({"code":"c","reason":"r"})"},
      {"waive", R"({"paymentId":"42","action":"waive","input":{"reason":" why "}})", R"({"reason":"why"})"},
      {"record", R"({"paymentId":"42","action":"record","input":{"actual_amount":1,"method":null,"allocations":{},"batch_id":"1234567890"}})",
       R"({"actualAmountMinor":100,"batchId":"1234567890"})"},
      {"record", R"({"paymentId":"42","action":"record","input":{"actual_amount":1,"method":"ach","allocations":[]}})",
       R"({"actualAmountMinor":100,"allocations":[],"method":"ach"})"},
  };
  for (const auto& c : cases) {
    // The action can serve as the last part of the path because these are single words;
    // mark_failed and its like need a hyphen there.
    const std::string path = std::string("/v1/payments/42/") + c.action;
    EXPECT_EQ(sent("payment_action", c.payload, "POST", path.c_str()).first, c.body) << c.payload;
  }
}

// Several payloads break more than one rule, so the sentence expected for them also fixes the
// order of the checks. Moving a check can change the sentence shown even when the same payloads
// are still refused.
TEST_F(Servicing, FirstFailuresSendNothing) {
  // One over the 2,000-character cap. Paired with the action "bogus" below, it shows that the cap
  // is checked before the action.
  const std::string long_reason = repeated("a", 2001);
  // The euro sign takes three bytes in UTF-8, so this is 4,001 characters in 12,003 bytes, one
  // character too many.
  const std::string notes_4001 = repeated("\xE2\x82\xAC", 4001);
  // A malformed id wins over a bogus action. A cash flow is checked for type, direction, amount,
  // due date and deal in that order; an obligation for deal, title, type and responsible party.
  // Names must match exactly, so "Record", "ACH", "Cured" and "high " are refused. Taking a
  // payment gives its not-available sentence even for an empty id.
  const Refusal cases[] = {
      {"payment_action", R"({"paymentId":"abc","action":"bogus"})",
       "That payment id is not one this workspace could have issued."},
      {"payment_action", R"({"paymentId":"1","action":"bogus","input":{"reason":")" + long_reason + "\"}}",
       "The reason is capped at 2,000 characters."},
      {"payment_action", R"({"paymentId":"1","action":"Record"})", "That is not a payment action this app performs."},
      {"payment_action", R"({"paymentId":"1","action":"record","input":{"actual_amount":"125.00"}})",
       "A receipt needs the amount that actually landed."},
      {"payment_action", R"({"paymentId":"1","action":"record","input":{"actual_amount":1,"method":"ACH"}})",
       "That is not a payment method this app records."},
      {"payment_action",
       R"({"paymentId":"1","action":"record","input":{"actual_amount":1,"allocations":[{"type":"fee","amount":1},{"type":"x","amount":1},{"type":"fee","amount":0}]}})",
       "That is not an allocation bucket this app has."},
      {"payment_action", R"({"paymentId":"1","action":"record","input":{"actual_amount":1,"allocations":[1]}})",
       "Each allocation must be an object."},
      {"payment_action", R"({"paymentId":"1","action":"record","input":{"actual_amount":1,"allocations":[{"type":"fee"}]}})",
       "An allocation needs a positive amount."},
      {"payment_action", R"({"paymentId":"1","action":"waive","input":{"reason":"  "}})", "A waiver needs its reason."},
      {"payment_action", R"({"paymentId":"1","action":"reverse"})", "A reversal needs its reason."},
      {"create_cash_flow", R"({"input":[]})", "The cash flow needs a form to send."},
      {"create_cash_flow", R"({"input":{"expected_amount":1}})", "That is not a cash-flow type this app has."},
      {"create_cash_flow", R"({"input":{"type":"fee"}})", "A cash flow moves money in or out."},
      {"create_cash_flow", R"({"input":{"type":" fee ","direction":"inbound","expected_amount":"100"}})",
       "A cash flow needs its expected amount."},
      {"create_cash_flow", R"({"input":{"type":"fee","direction":"inbound","expected_amount":1,"due_date":"2024/05/01"}})",
       "A cash flow needs its due date as a calendar date (YYYY-MM-DD)."},
      {"create_cash_flow",
       R"({"input":{"type":"fee","direction":"inbound","expected_amount":1,"due_date":"2024-05-01","facility_id":12.0}})",
       "A cash flow needs the deal it sits on."},
      {"cash_flow_action", R"({"cashFlowId":"abc","action":"x"})",
       "That cash flow id is not one this workspace could have issued."},
      {"cash_flow_action", R"({"cashFlowId":"1","action":"record-payment"})",
       "That is not a cash-flow action this app performs."},
      {"cash_flow_action", R"({"cashFlowId":"1","action":"record_payment"})",
       "A receipt needs the amount that actually landed."},
      {"create_obligation", R"({"input":{}})", "An obligation needs the deal it sits on."},
      {"create_obligation", R"({"input":{"facility_id":1,"title":"   "}})",
       "The obligation needs a title (up to 255 characters)."},
      {"create_obligation", R"({"input":{"facility_id":1,"title":")" + repeated("a", 256) + "\"}}",
       "The obligation needs a title (up to 255 characters)."},
      {"create_obligation", R"({"input":{"facility_id":1,"title":"t","type":"lender"}})",
       "That is not an obligation type this app has."},
      {"create_obligation", R"({"input":{"facility_id":1,"title":"t","type":"review"}})",
       "An obligation belongs to the borrower, lender, broker or system."},
      {"create_obligation",
       R"({"input":{"facility_id":1,"title":"t","type":"review","responsible_party":"system","due_date":"2024-05-01","priority":"high "}})",
       "That is not an obligation priority this app has."},
      {"create_obligation",
       R"({"input":{"facility_id":1,"title":"t","type":"review","responsible_party":"system","due_date":"2024-05-01","amount":"9"}})",
       "amount must be an amount"},
      {"obligation_action", R"({"obligationId":"1","action":"mark-overdue"})",
       "That is not an obligation action this app performs."},
      {"obligation_action", R"({"obligationId":"1","action":"waive","input":{"reason":" "}})",
       "A waiver needs its reason."},
      {"schedule_action", R"({"scheduleId":"17a","action":"pause"})",
       "That schedule id is not one this workspace could have issued."},
      {"schedule_action", R"({"scheduleId":"17","action":"complete","reason":")" + long_reason + "\"}",
       "The reason is capped at 2,000 characters."},
      {"schedule_action", R"({"scheduleId":"17","action":"Pause"})", "That is not a schedule action this app performs."},
      {"record_delinquency_contact", R"({"delinquencyId":"d1","method":"Phone","result":"x"})",
       "That is not a contact method this app logs."},
      {"record_delinquency_contact", R"({"delinquencyId":"d1","method":"phone","result":"x"})",
       "That is not a contact result this app logs."},
      {"record_delinquency_contact", R"({"delinquencyId":"d1","method":"phone","result":"reached","notes":")" +
                                         notes_4001 + "\"}",
       "Notes are capped at 4,000 characters."},
      {"record_delinquency_contact", R"({"delinquencyId":" ","method":"phone","result":"reached"})",
       "That delinquency id is empty."},
      {"resolve_delinquency", R"({"delinquencyId":"d1","status":"Cured"})",
       "A delinquency ends as cured, written_off or settled."},
      {"resolve_delinquency", R"({"delinquencyId":"d1","status":"cured","amount":"12.345"})",
       "The resolution amount is more precise than a cent."},
      {"resolve_delinquency", R"({"delinquencyId":"","status":"cured"})", "That delinquency id is empty."},
      {"initiate_payment", R"({"paymentId":""})", "Taking a payment isn't available on this account yet."},
      {"create_servicing_authorization", R"({"scheduleId":"1","input":null})",
       "Sending an ACH authorization isn't available on this account yet."},
      {"debt_schedule_request", R"({"id":"x","action":"bogus","body":null})", "Invalid deal id."},
  };
  expect_refusals(cases);
}

TEST_F(Servicing, CapsCountCharacters) {
  // 2,000 euro signs take 6,000 bytes, so a cap on bytes would refuse them. The payload adds a
  // space on either side, making 2,002 characters; it passes because the reason is trimmed before
  // it is counted.
  const std::string reason = repeated("\xE2\x82\xAC", 2000);
  EXPECT_EQ(sent("schedule_action", R"({"scheduleId":" 17 ","action":"pause","reason":" )" + reason + " \"}", "POST",
                 "/v1/payment-schedules/17/pause")
                .first,
            R"({"reason":")" + reason + "\"}");
  const std::string notes = repeated("\xE2\x82\xAC", 4000);
  // A delinquency id is free text, not a number like the payment id, so the space in "d 1" has to
  // be escaped as %20 in the path.
  EXPECT_EQ(sent("record_delinquency_contact",
                 R"({"delinquencyId":"d 1","method":"in_person","result":"spoke_with_owner","notes":")" + notes + "\"}",
                 "POST", "/v1/servicing/delinquencies/d%201/contact")
                .first,
            R"({"method":"in_person","notes":")" + notes + R"(","result":"spoke_with_owner"})");
  const std::string title = repeated("\xC3\xA9", 255);
  // The form's due_date and type go out as dueAt and obligationType. The numeric priority 2 and
  // the status are left out without a refusal, although the text "high " is refused, and 250.5
  // becomes 25050.
  EXPECT_EQ(sent("create_obligation",
                 R"({"input":{"facility_id":3,"title":")" + title +
                     R"(","type":"review","responsible_party":" system ","due_date":"2024-05-01","priority":2,"amount":250.5,"status":"x"}})",
                 "POST", "/v1/obligations")
                .first,
            R"({"amountMinor":25050,"dueAt":"2024-05-01T00:00:00Z","facilityId":3,"obligationType":"review",)"
            R"("responsibleParty":"system","title":")" +
                title + "\"}");
}

TEST_F(Servicing, CashFlowsAndSchedules) {
  // 0.015 is 1.5 cents and rounds up to 2. The null counterparty_id and the status are not sent,
  // while metadata goes through untouched, its own amount still 1.
  EXPECT_EQ(sent("create_cash_flow",
                 R"({"input":{"type":" fee ","direction":"inbound","expected_amount":0.015,"due_date":"2024-05-01","facility_id":12,"counterparty_id":null,"status":"x","metadata":{"amount":1}}})",
                 "POST", "/v1/cash-flows")
                .first,
            R"({"direction":"inbound","dueDate":"2024-05-01T00:00:00Z","expectedAmountMinor":2,"facilityId":12,)"
            R"("flowType":"fee","metadata":{"amount":1}})");
  // The action's underscore becomes a hyphen in the path, yet the hyphenated spelling is refused
  // as an action name.
  EXPECT_EQ(sent("cash_flow_action", R"({"cashFlowId":"7","action":"mark_failed","input":{"reason":" r ","code":" c "}})",
                 "POST", "/v1/cash-flows/7/mark-failed")
                .first,
            R"({"code":"c","reason":"r"})");
  // This action sends no body at all, while complete below sends an empty object.
  EXPECT_EQ(sent("obligation_action", R"({"obligationId":"7","action":"mark_overdue"})", "POST",
                 "/v1/obligations/7/mark-overdue")
                .first,
            "");
  EXPECT_EQ(sent("obligation_action", R"({"obligationId":"7","action":"complete"})", "POST",
                 "/v1/obligations/7/complete")
                .first,
            "{}");
  // A reason given with resume is ignored, unlike one given with pause, so the body is empty.
  EXPECT_EQ(sent("schedule_action", R"({"scheduleId":"17","action":"resume","reason":"x"})", "POST",
                 "/v1/payment-schedules/17/resume")
                .first,
            "");
  auto [body, answer] = sent("schedule_reconciliation", R"({"scheduleId":"+17"})", "GET",
                             "/v1/payment-schedules/17/reconciliation",
                             R"({"data":{"expectedToDateMinor":1000,"plaid_access_token":"x"}})");
  EXPECT_EQ(answer.json, R"({"expected_to_date":10.0})");
}

TEST_F(Servicing, ResolvesADelinquency) {
  // Here the amount arrives as text: " 1250.50 " is trimmed and becomes 125050. Notes missing from
  // the payload are still sent, as an empty string.
  EXPECT_EQ(sent("resolve_delinquency", R"({"delinquencyId":"d1","status":"settled","amount":" 1250.50 "})", "POST",
                 "/v1/servicing/delinquencies/d1/resolve")
                .first,
            R"({"amountMinor":125050,"notes":"","status":"settled"})");
  // An empty amount is left out of the body instead of being sent as zero or refused. Notes that
  // look like a date stay as typed and are not turned into a timestamp.
  EXPECT_EQ(sent("resolve_delinquency", R"({"delinquencyId":"d1","status":"cured","amount":"","notes":"2024-05-01"})",
                 "POST", "/v1/servicing/delinquencies/d1/resolve")
                .first,
            R"({"notes":"2024-05-01","status":"cured"})");
}

}  // namespace
}  // namespace vantrel::features::servicing
