/*
 * Checks what the interface gives for a servicing action, builds a request body from it and sends
 * it on. The commands that act on a form or a record check the words against fixed lists or
 * branches, copy the members the route takes, call ledger_request and pass the answer through
 * stripped. The contact log goes through delinquency_request instead. The checks come before the
 * request, so a refusal here sends nothing, and their order decides which sentence is shown when
 * several inputs are bad. No changing state is shared between calls.
 */
#include "features/servicing/actions.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/ids.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"
#include "features/servicing/ledger.hpp"

namespace vantrel::features::servicing {

namespace {

using api::Method;
using json::json_trimmed_str;
using shell::App;

// The value lists. Each is compared byte for byte; where a Part trims first, the caller trims.
constexpr std::string_view kCashFlowTypes[] = {"payment", "disbursement", "commission",
                                               "fee",     "refund",       "adjustment"};
constexpr std::string_view kDirections[] = {"inbound", "outbound"};
constexpr std::string_view kObligationTypes[] = {"repayment", "document_submit", "stipulation",     "reporting",
                                                 "covenant_check", "insurance",  "license_renewal", "review"};
constexpr std::string_view kParties[] = {"borrower", "lender", "broker", "system"};
constexpr std::string_view kPriorities[] = {"low", "medium", "high", "critical"};
// payment_action also uses these words as the last path segment. A new one needs its own branch in
// payment_body, since otherwise it falls into the last branch and is sent with a reason and a
// code.
constexpr std::string_view kPaymentActions[] = {"record", "reconcile", "waive", "reverse", "missed", "failed"};
constexpr std::string_view kPaymentMethods[] = {"ach", "wire", "check", "card", "revenue_split", "manual", "other"};
constexpr std::string_view kBuckets[] = {"principal", "interest", "fee", "penalty", "commission", "buyout", "other"};
// schedule_action puts these words into the path unchanged, so each must be spelled as the route
// spells it.
constexpr std::string_view kScheduleActions[] = {"pause", "resume", "complete"};
constexpr std::string_view kContactMethods[] = {"phone", "email", "sms", "letter", "in_person"};
constexpr std::string_view kContactResults[] = {"reached",       "no_answer",       "voicemail",       "wrong_number",
                                                "payment_promise", "refused",       "spoke_with_owner"};

// The refusal sentences spell the caps out as text, so a changed number needs its sentences
// changed too: this one stands as "2,000" in both payment_action and schedule_action.
constexpr std::size_t kReasonCap = 2000;
constexpr std::size_t kNotesCap = 4000;
constexpr std::size_t kTitleCap = 255;

// The list's length is a template parameter, so a list can grow without a count to keep in step.
// The whole text must match, case included: "ACH" is not found in kPaymentMethods.
template <std::size_t N>
bool one_of(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The members of `input` when it is an object; anything else reads as an empty object.
const Json& members_of(const std::optional<Json>& input) {
  // Static because the function returns a reference, and a local object would be gone before the
  // caller read it. In the other case the reference points into `input`, which the commands hold
  // as a parameter for the whole call.
  static const Json kEmpty = Json::object();
  return input && input->is_object() ? *input : kEmpty;
}

using json::member;

// A JSON number above zero; text holding digits is not one.
std::optional<double> positive_number(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  // Written as a negated test so that NaN, for which every comparison is false, is refused along
  // with zero and negative numbers.
  if (!(number > 0)) return std::nullopt;
  return number;
}

// A JSON integer above zero.
std::optional<int64_t> positive_integer(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  // This looks at how the number is stored, not at its value, so 12.0 is refused although it is
  // whole.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  const auto i = value->get<int64_t>();
  if (i <= 0) return std::nullopt;
  return i;
}

// Members copied unchanged when present and not null.
void copy_given(Json& body, const Json& from, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const Json* value = member(from, key);
    // A null counts as absent and its key is left out. The value's type is not looked at, and a
    // key already in `body` is overwritten, so members that were checked or trimmed must stay out
    // of `keys`.
    if (value != nullptr && !value->is_null()) body[std::string(key)] = *value;
  }
}

// Text of exactly `cap` characters still passes. Callers trim first, so blanks at the ends do not
// count.
bool over_cap(std::string_view trimmed, std::size_t cap) { return text::length_in_characters(trimmed) > cap; }

// Servicing answers reach the interface without tokens, identities or account numbers.
Result<Json> stripped(Result<Json> answer) {
  // A failed answer has no value to clean and goes back with its error as it is. A good one is
  // changed in place.
  if (answer) strip_sensitive_keys(*answer);
  return answer;
}

// --- Payments ------------------------------------------------------------------------------------

Result<Json> allocations_of(const Json& list) {
  // The first bad entry refuses the whole list; none is skipped. Entries are rebuilt with three
  // members, so whatever else the interface put in them is not sent. An empty list gives an empty
  // array.
  Json out = Json::array();
  for (const auto& element : list) {
    if (!element.is_object()) return fail("Each allocation must be an object.");
    const auto* type = member(element, "type");
    if (type == nullptr || !type->is_string() || !one_of(kBuckets, type->get_ref<const std::string&>())) {
      return fail("That is not an allocation bucket this app has.");
    }
    const auto amount = positive_number(element, "amount");
    if (!amount) return fail("An allocation needs a positive amount.");
    const auto* description = member(element, "description");
    // A missing description is written as null, so every entry has the same three keys.
    out.push_back(
        Json{{"type", *type}, {"amount", *amount}, {"description", description ? *description : Json()}});
  }
  return out;
}

// Relies on payment_action having matched `action` against kPaymentActions and trimmed and
// measured `reason`. With that done, the last branch stands for "failed" alone. A waiver or
// reversal without a reason is refused, while "missed" and "failed" send an empty one.
Result<Json> payment_body(std::string_view action, const Json& given, const std::string& reason) {
  Json body = Json::object();
  if (action == "record") {
    const auto actual = positive_number(given, "actual_amount");
    if (!actual) return fail("A receipt needs the amount that actually landed.");
    body["actual_amount"] = *actual;
    copy_given(body, given,
               {"processed_at", "external_transaction_id", "ach_trace_number", "batch_id", "notes"});
    // Kept out of the copy_given list above because it needs a check. A method that is not text is
    // left out silently, but text outside the list refuses the receipt, and since it is not
    // trimmed "wire " is refused as well.
    if (const Json* method = member(given, "method"); method != nullptr && method->is_string()) {
      if (!one_of(kPaymentMethods, method->get_ref<const std::string&>())) {
        return fail("That is not a payment method this app records.");
      }
      body["method"] = *method;
    }
    // Anything but an array is ignored, so the receipt goes out without allocations. An empty
    // array is sent as one.
    if (const Json* list = member(given, "allocations"); list != nullptr && list->is_array()) {
      auto allocations = allocations_of(*list);
      if (!allocations) return allocations;
      body["allocations"] = std::move(*allocations);
    }
  } else if (action == "reconcile") {
    // The amount is optional here: zero, a negative number or digits given as text are left out,
    // where a receipt would be refused.
    if (const auto actual = positive_number(given, "actual_amount")) body["actual_amount"] = *actual;
    copy_given(body, given, {"notes"});
  } else if (action == "waive" || action == "reverse") {
    if (reason.empty())
      return fail(action == "waive" ? "A waiver needs its reason." : "A reversal needs its reason.");
    body["reason"] = reason;
  } else if (action == "missed") {
    body["reason"] = reason;
  } else {
    body["reason"] = reason;
    body["code"] = json_trimmed_str(given, "code");
  }
  return body;
}

}  // namespace

Result<Json> create_cash_flow(Json input, App& app) {
  if (!input.is_object()) return fail("The cash flow needs a form to send.");
  // The first failing check gives the sentence, in the order type, direction, amount, date, deal.
  // An empty form is therefore told about its type.
  const auto type = json_trimmed_str(input, "type");
  if (!one_of(kCashFlowTypes, type)) return fail("That is not a cash-flow type this app has.");
  const auto direction = json_trimmed_str(input, "direction");
  if (!one_of(kDirections, direction)) return fail("A cash flow moves money in or out.");
  const auto expected = positive_number(input, "expected_amount");
  if (!expected) return fail("A cash flow needs its expected amount.");
  const auto due = calendar_date_timestamp(json_trimmed_str(input, "due_date"));
  if (!due) return fail("A cash flow needs its due date as a calendar date (YYYY-MM-DD).");
  const auto facility = positive_integer(input, "facility_id");
  if (!facility) return fail("A cash flow needs the deal it sits on.");

  // Built from the checked values rather than from `input`, so the trimmed words and the converted
  // date are what is sent.
  Json body = {{"facility_id", *facility}, {"type", type}, {"direction", direction},
               {"expected_amount", *expected}, {"due_date", *due}};
  copy_given(body, input, {"counterparty_id", "notes", "method", "sequence_number", "total_payments", "metadata"});
  return stripped(ledger_request(app, Method::post, route("v1/cash-flows"), std::move(body), cash_flow_aliases));
}

// Turns an action name with underscores into a path segment with hyphens: "mark_missed" posts to
// v1/cash-flows/{id}/mark-missed. An unknown action returns from the last branch, so `segment` is
// set whenever the request is made.
Result<Json> cash_flow_action(std::string cash_flow_id, std::string action, std::optional<Json> input, App& app) {
  const auto id = parse_record_id(cash_flow_id, "cash flow");
  if (!id) return std::unexpected(id.error());
  const Json& given = members_of(input);
  Json body = Json::object();
  std::string_view segment;
  if (action == "record_payment") {
    const auto actual = positive_number(given, "actual_amount");
    if (!actual) return fail("A receipt needs the amount that actually landed.");
    body["actual_amount"] = *actual;
    // The date member is processed_date here but processed_at in payment_body, so the two lists
    // cannot stand in for each other.
    copy_given(body, given, {"processed_date", "external_transaction_id", "batch_id", "notes"});
    segment = "record-payment";
  } else if (action == "mark_missed") {
    // Without a reason the key is still sent, holding an empty string.
    body["reason"] = json_trimmed_str(given, "reason");
    segment = "mark-missed";
  } else if (action == "mark_failed") {
    body["reason"] = json_trimmed_str(given, "reason");
    body["code"] = json_trimmed_str(given, "code");
    segment = "mark-failed";
  } else {
    return fail("That is not a cash-flow action this app performs.");
  }
  return stripped(ledger_request(app, Method::post,
                                 route("v1/cash-flows/{}/{}", *id, route_key("action", segment)),
                                 std::move(body), cash_flow_aliases));
}

Result<Json> create_obligation(Json input, App& app) {
  if (!input.is_object()) return fail("The obligation needs a form to send.");
  const auto facility = positive_integer(input, "facility_id");
  if (!facility) return fail("An obligation needs the deal it sits on.");
  const auto title = json_trimmed_str(input, "title");
  // The trimmed title is both measured and sent, so blanks at the ends do not use up the 255
  // characters.
  if (title.empty() || over_cap(title, kTitleCap)) return fail("The obligation needs a title (up to 255 characters).");
  const auto type = json_trimmed_str(input, "type");
  if (!one_of(kObligationTypes, type)) return fail("That is not an obligation type this app has.");
  const auto party = json_trimmed_str(input, "responsible_party");
  if (!one_of(kParties, party)) return fail("An obligation belongs to the borrower, lender, broker or system.");
  const auto due = calendar_date_timestamp(json_trimmed_str(input, "due_date"));
  if (!due) return fail("An obligation needs its due date as a calendar date (YYYY-MM-DD).");

  Json body = {{"facility_id", *facility}, {"title", title}, {"type", type}, {"responsible_party", party},
               {"due_date", *due}};
  // Optional: null or a value that is not text is left out, but text outside the list refuses the
  // obligation. It is compared untrimmed, so " high" is refused.
  if (const Json* priority = member(input, "priority"); priority != nullptr && priority->is_string()) {
    if (!one_of(kPriorities, priority->get_ref<const std::string&>())) {
      return fail("That is not an obligation priority this app has.");
    }
    body["priority"] = *priority;
  }
  // The checked members, `priority` among them, are not listed here, because copying them again
  // would replace checked values with raw ones.
  copy_given(body, input,
             {"description", "counterparty_id", "submission_id", "decision_id", "assigned_to_user_id",
              "assigned_to_name", "amount", "sla_hours", "required_document_type", "notes", "metadata"});
  return stripped(ledger_request(app, Method::post, route("v1/obligations"), std::move(body), obligation_aliases));
}

Result<Json> obligation_action(std::string obligation_id, std::string action, std::optional<Json> input, App& app) {
  const auto id = parse_record_id(obligation_id, "obligation");
  if (!id) return std::unexpected(id.error());
  const Json& given = members_of(input);
  // Stays unset for "mark_overdue", which therefore posts without a body. "complete" sends an
  // object even when neither of its optional members was given.
  std::optional<Json> body;
  std::string_view segment;
  if (action == "waive") {
    const auto reason = json_trimmed_str(given, "reason");
    if (reason.empty()) return fail("A waiver needs its reason.");
    body = Json{{"reason", reason}};
    segment = "waive";
  } else if (action == "complete") {
    body = Json::object();
    copy_given(*body, given, {"notes", "document_id"});
    segment = "complete";
  } else if (action == "mark_overdue") {
    segment = "mark-overdue";
  } else {
    return fail("That is not an obligation action this app performs.");
  }
  return stripped(ledger_request(app, Method::post,
                                 route("v1/obligations/{}/{}", *id, route_key("action", segment)),
                                 std::move(body), obligation_aliases));
}

Result<Json> payment_action(std::string payment_id, std::string action, std::optional<Json> input, App& app) {
  const auto id = parse_record_id(payment_id, "payment");
  if (!id) return std::unexpected(id.error());
  const Json& given = members_of(input);
  // Read and measured before the action is known, so a reason over the cap refuses any payment
  // action, even "record", whose body does not carry it.
  const auto reason = json_trimmed_str(given, "reason");
  if (over_cap(reason, kReasonCap)) return fail("The reason is capped at 2,000 characters.");
  // Has to come before payment_body, whose last branch would treat an unknown word as "failed",
  // and before the word is placed in the path.
  if (!one_of(kPaymentActions, action)) return fail("That is not a payment action this app performs.");
  auto body = payment_body(action, given, reason);
  if (!body) return body;
  return stripped(ledger_request(app, Method::post, route("v1/payments/{}/{}", *id, route_key("action", action)),
                                 std::move(*body)));
}

Result<Json> schedule_action(std::string schedule_id, std::string action, std::optional<std::string> reason,
                             App& app) {
  const auto id = parse_record_id(schedule_id, "schedule");
  if (!id) return std::unexpected(id.error());
  const auto trimmed = text::trimmed(reason.value_or(""));
  if (over_cap(trimmed, kReasonCap)) return fail("The reason is capped at 2,000 characters.");
  if (!one_of(kScheduleActions, action)) return fail("That is not a schedule action this app performs.");
  std::optional<Json> body;
  // Only a pause sends its reason, as an empty string when none was given. "resume" and "complete"
  // post without a body, so a reason given with them is measured and then dropped.
  if (action == "pause") body = Json{{"reason", trimmed}};
  return stripped(ledger_request(app, Method::post,
                                 route("v1/payment-schedules/{}/{}", *id, route_key("action", action)),
                                 std::move(body)));
}

// There is no form or action word to check, so a parsed id is all that is needed before the GET.
Result<Json> schedule_reconciliation(std::string schedule_id, App& app) {
  const auto id = parse_record_id(schedule_id, "schedule");
  if (!id) return std::unexpected(id.error());
  return stripped(ledger_request(app, Method::get, route("v1/payment-schedules/{}/reconciliation", *id)));
}

// The answer keeps every member: the contact log's answer carries nothing sensitive to strip.
Result<Json> record_delinquency_contact(std::string delinquency_id, std::string method, std::string result,
                                        std::optional<std::string> notes, App& app) {
  // Method and result are compared as given, without trimming, so "phone " is refused.
  if (!one_of(kContactMethods, method)) return fail("That is not a contact method this app logs.");
  if (!one_of(kContactResults, result)) return fail("That is not a contact result this app logs.");
  const auto trimmed = text::trimmed(notes.value_or(""));
  if (over_cap(trimmed, kNotesCap)) return fail("Notes are capped at 4,000 characters.");
  // The id is passed on as given, where the other commands on a record parse theirs first. Missing
  // notes are sent as an empty string.
  return delinquency_request(app, delinquency_id, "contact",
                             Json{{"method", method}, {"notes", trimmed}, {"result", result}});
}

}  // namespace vantrel::features::servicing
