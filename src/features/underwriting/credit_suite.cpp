/*
 * Holds the rules for credit records and the helpers that reduce platform answers to lists. For a
 * new record the caller checks the family, has suite_body copy the fields that family takes, and
 * then has check_suite_fields test the copy. That order matters, because the later steps treat an
 * unknown family as one of the known ones. On the way back, page_list renames the keys and then
 * picks out the array, and answer_items_text does the picking on text. The functions share only
 * constant tables.
 */
#include "features/underwriting/credit_suite.hpp"

#include <algorithm>
#include <array>

#include "core/ids.hpp"
#include "core/json/values.hpp"
#include "core/json/written.hpp"
#include "core/text.hpp"
#include "features/servicing/servicing.hpp"

namespace vantrel::features::underwriting {

namespace {

using servicing::KeyAlias;
using servicing::KeyAliases;

// These three lists decide what suite_body lets through: a key that is not listed is dropped
// without an error. The names are the page's own, before suite_field_aliases is applied, so a new
// field must be added here to reach the platform.
constexpr std::string_view kDecisionFields[] = {
    "facility_id",        "submission_id",      "decision_type",    "source",          "decided_by_name",
    "approved_amount",    "approved_factor_rate", "approved_term_days", "approved_repayment", "payment_amount",
    "counter_amount",     "counter_factor_rate", "counter_term_days", "counter_repayment", "decline_reason",
    "decline_code",       "decline_flags",      "conditions",       "risk_profile_id", "credit_memo_id",
    "expires_at",         "internal_notes",     "external_notes",   "metadata",
};
constexpr std::string_view kMemoFields[] = {
    "facility_id",         "type",                 "title",              "risk_profile_id",
    "executive_summary",   "business_overview",    "financial_analysis", "industry_analysis",
    "risk_assessment",     "collateral_analysis",  "ownership_analysis", "strengths_weaknesses",
    "recommendation",      "requested_amount",     "recommended_amount", "recommended_rate",
    "recommended_term",    "recommended_product",  "recommended_decision", "recommended_conditions",
    "attachment_ids",      "expires_at",           "previous_memo_id",   "metadata",
};
constexpr std::string_view kResearchFields[] = {
    "name",           "counterparty_id", "facility_id",        "status",          "company_website",
    "company_phone",  "full_address",    "state",              "owner_name",      "initial_filing_date",
    "active_status",  "good_standing",   "legal_actions",      "court_records",   "owner_legal_issues",
    "owner_court_records", "source_1_url", "source_2_url",    "source_3_url",    "source_4_url",
    "source_5_url",   "assigned_person_ids", "admin_team_ids",
};

// Approved, declined and counter_offer each need one more field in check_suite_fields; the other
// three pass on the type alone.
constexpr std::string_view kDecisionTypes[] = {"pending",   "expired",  "approved",
                                               "declined",  "withdrawn", "counter_offer"};
constexpr std::string_view kMemoTypes[] = {"initial", "renewal", "modification", "exception"};

// The platform keeps decision terms under "Months" keys and reads them there; the values go as typed.
constexpr KeyAlias kDecisionAliases[] = {{"approved_term_days", "approvedTermMonths"},
                                         {"counter_term_days", "counterTermMonths"}};

constexpr std::size_t kNameCap = 255;

template <std::size_t N>
bool one_of(const std::string_view (&list)[N], std::string_view value) {
  // The match is exact, so "Approved" is not found in a list that holds "approved".
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Anything but decision or business_research gets the memo fields, so the family must have passed
// check_credit_family beforehand.
std::span<const std::string_view> fields_of(std::string_view family) {
  if (family == "decision") return kDecisionFields;
  if (family == "business_research") return kResearchFields;
  return kMemoFields;
}

using json::member;

// A text of 1 to 255 characters once trimmed.
bool is_short_name(const Json* value) {
  // The type is tested before get_ref, which throws when the value is not a string.
  if (value == nullptr || !value->is_string()) return false;
  const auto trimmed = text::trim_white_space(value->get_ref<const std::string&>());
  return !trimmed.empty() && text::length_in_characters(trimmed) <= kNameCap;
}

// A member set to null counts as missing, while 0 or an empty text counts as given.
bool given(const Json& body, std::string_view key) {
  const Json* value = member(body, key);
  return value != nullptr && !value->is_null();
}

}  // namespace

Checked check_credit_family(std::string_view family) {
  if (family == "decision" || family == "credit_memo" || family == "business_research") return {};
  // Known but closed families get their own message, so the user can tell them from a misspelt
  // one.
  if (family == "credit_check" || family == "risk_profile") {
    return fail("That part of the credit suite isn't available on this account yet.");
  }
  return fail("That is not a record family the credit suite has.");
}

Checked require_memo_family(std::string_view family) {
  // An unknown family keeps the error from the general check; decision and business_research pass
  // that check and are then refused here as not available.
  if (auto checked = check_credit_family(family); !checked) return checked;
  if (family != "credit_memo") return fail("That part of the credit suite isn't available on this account yet.");
  return {};
}

Result<std::string> require_deal_id(std::string_view deal_id) {
  const auto trimmed = text::trim_white_space(deal_id);
  if (trimmed.empty()) return fail("That deal id names no record.");
  return std::string(trimmed);
}

// The whole text has to be a number that fits: "0042" gives 42, while " 42" and "42a" fail.
Result<int64_t> parse_credit_record_id(std::string_view id) {
  if (auto parsed = text::parse_signed_decimal(id)) return *parsed;
  return fail("That record id is not one this workspace could have issued.");
}

Result<Json> suite_body(std::string_view family, const Json& input) {
  if (!input.is_object()) return fail("The record must be an object.");
  Json body = Json::object();
  for (auto key : fields_of(family)) {
    // Values are copied as they are, null included, so a listed key set to null still counts
    // towards a body that is not empty. For a decision, {"deal_id": "d1", "decision_type":
    // "pending", "colour": "x"} becomes {"decision_type": "pending"}, and {"deal_id": "d1"} alone
    // fails as nothing to send.
    if (const Json* value = member(input, key)) body[std::string(key)] = *value;
  }
  if (body.empty()) return fail("Nothing to send — no field this record takes was given.");
  return body;
}

Checked check_suite_fields(std::string_view family, const Json& body) {
  if (family == "business_research") {
    if (!is_short_name(member(body, "name"))) {
      return fail("The research needs the business's name (up to 255 characters).");
    }
    return {};
  }
  if (family == "credit_memo") {
    if (!is_short_name(member(body, "title"))) return fail("The memo needs a title (up to 255 characters).");
    const Json* type = member(body, "type");
    // The type is optional for a memo, so a body without one passes.
    if (type != nullptr && type->is_string() && !one_of(kMemoTypes, type->get_ref<const std::string&>())) {
      return fail("That is not a memo type this app has.");
    }
    return {};
  }
  // Whatever is neither research nor a memo is tested as a decision, where the type is required.
  const Json* type = member(body, "decision_type");
  if (type == nullptr || !type->is_string() || !one_of(kDecisionTypes, type->get_ref<const std::string&>())) {
    return fail("That is not a decision type this app has.");
  }
  const auto& decision = type->get_ref<const std::string&>();
  // An approved decision with approved_amount null fails here just as if the key were absent.
  if (decision == "approved" && !given(body, "approved_amount")) return fail("An approval needs the approved amount.");
  if (decision == "declined" && !given(body, "decline_reason")) return fail("A decline needs its reason.");
  if (decision == "counter_offer" && !given(body, "counter_amount")) return fail("A counter needs the counter amount.");
  return {};
}

// Falls back to the memo aliases for a family it doesn't name, in line with fields_of. Research
// has no renamed fields, so its list is empty.
KeyAliases suite_field_aliases(std::string_view family) {
  if (family == "business_research") return {};
  if (family == "decision") return kDecisionAliases;
  return servicing::credit_memo_aliases;
}

Json answer_items(Json value) {
  if (value.is_array()) return value;
  if (value.is_object()) {
    // The array is moved out, which is fine because `value` is this function's own copy and ends
    // with it.
    if (auto it = value.find("data"); it != value.end() && it->is_array()) return std::move(*it);
  }
  return Json::array();
}

std::string answer_items_text(std::string shaped) {
  json::TextReader reader(shaped);
  const json::Kind kind = reader.peek();
  if (kind == json::Kind::Array) return shaped;
  if (kind == json::Kind::Object) {
    constexpr std::string_view keys[] = {"data"};
    std::optional<std::string_view> found[1];
    json::find_members(shaped, keys, found);
    // found[0] is a view into `shaped`, so the array is copied to a new string before `shaped`
    // goes away. The first character is enough to tell an array from any other JSON value:
    // {"data": [1, 2], "total": 2} gives "[1, 2]", and {"data": null} falls through to "[]".
    if (found[0] && found[0]->front() == '[') return std::string(*found[0]);
  }
  return "[]";
}

Json page_list(Json answer, KeyAliases aliases) {
  // Keys are put in page shape before the `data` array is looked up, so the elements are already
  // renamed when they are lifted out.
  servicing::page_shape_from_api(answer, aliases);
  return answer_items(std::move(answer));
}

std::optional<Json> find_row_item(Json answer, std::string_view row_id) {
  if (!answer.is_array()) return std::nullopt;
  Json rows = servicing::rows_with_row_id(std::move(answer), row_id);
  // front() on an empty array is undefined, so no match has to return here.
  if (rows.empty()) return std::nullopt;
  Json item = std::move(rows.front());
  servicing::page_shape_from_api(item);
  return item;
}

}  // namespace vantrel::features::underwriting
