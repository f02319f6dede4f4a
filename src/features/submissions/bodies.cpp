/*
 * Builds the JSON bodies and the list route that the submission commands send, and reads the issue
 * list out of a refused contract review. The functions share no state: each works only on its
 * arguments and returns a new value. Optional values pass through small filters on the way, so an
 * empty text or a zero id is mostly left out rather than sent. Reading goes the other way and is
 * strict, rebuilding the answer from checked strings only.
 */
#include "features/submissions/bodies.hpp"

#include <limits>

#include "core/json/reader.hpp"
#include "core/text.hpp"

namespace vantrel::features::submissions {

namespace {

constexpr std::size_t kMostIssues = 32;
constexpr std::size_t kLongestField = 100;
constexpr std::size_t kLongestMessage = 1000;

// A whole JSON number of the signed 64-bit range other than 0 (a float with no fraction, such as 12.0, is not).
bool is_template_id(const Json& value) {
  // The unsigned case comes first so that a value above the signed maximum, such as
  // 9223372036854775808, is compared as uint64_t and refused; read as int64_t it would turn
  // negative and pass the test for 0.
  if (value.is_number_unsigned())
    return value.get<uint64_t>() != 0 && value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  return false;
}

// A string member no longer than the limit in bytes.
const std::string* short_text(const Json& object, const char* key, std::size_t limit) {
  // The pointer leads into `object`, so it holds only while that value lives unchanged. Absent,
  // non-string and overlong members all give null.
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  const auto& text = it->get_ref<const std::string&>();
  return text.size() <= limit ? &text : nullptr;
}

}  // namespace

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

Json submission_share_body(const std::string& row_id, const std::string& merchant_key,
                           const std::optional<std::string>& lender_id, std::optional<int64_t> lender_tenant_id,
                           const std::optional<std::string>& note) {
  Json body = Json::object();
  body["rowId"] = row_id;
  body["merchantKey"] = merchant_key;
  if (auto id = non_empty(lender_id)) body["lenderId"] = *id;
  // Only 0 is dropped; a negative id is sent.
  if (lender_tenant_id && *lender_tenant_id != 0) body["lenderTenantId"] = *lender_tenant_id;
  if (auto text = non_empty(note)) body["note"] = *text;
  return body;
}

Json submission_bulk_share_body(const std::string& row_id, const std::vector<std::string>& lender_ids,
                                const std::string& merchant_key, const std::optional<std::string>& note) {
  Json body = Json::object();
  body["rowId"] = row_id;
  // An empty list is sent as [], not left out.
  body["lenderIds"] = Json(lender_ids);
  body["merchantKey"] = merchant_key;
  body["note"] = note.value_or("");
  return body;
}

Json share_transition_body(const std::string& status, const std::string& reason, const std::optional<Json>& answer) {
  Json body = Json::object();
  body["status"] = status;
  body["reason"] = reason;
  if (answer && answer->is_object()) {
    for (const char* key : {"declineCode", "offered", "counter"}) {
      // A member present with the value null is copied as null. Other members of the answer stay
      // behind.
      if (const auto it = answer->find(key); it != answer->end()) body[key] = *it;
    }
  }
  return body;
}

Route submission_share_route(const std::optional<std::string>& direction, const std::optional<std::string>& status,
                             const std::optional<std::string>& row_id, std::optional<int64_t> limit) {
  return route("v1/submissions")
      .query("direction", text::only_word_chars(direction))
      .query("status", text::only_word_chars(status))
      .query("rowId", non_empty(row_id))
      .query("limit", limit);
}

Json disclosure_body(const std::string& state, const std::string& offer_row_id, const std::string& template_id,
                     Json terms) {
  Json body = Json::object();
  body["state"] = state;
  body["offerRowId"] = offer_row_id;
  body["terms"] = std::move(terms);
  // Trimming serves only the test: " 7 " is sent with its spaces, while "  " leaves the key out.
  if (!text::trim_white_space(template_id).empty()) body["templateId"] = template_id;
  return body;
}

Json prepare_send_package(Json package) {
  if (!package.is_object()) return package;
  const auto it = package.find("templateId");
  // The text "12" is removed as well as 12.0; the number 12 stays. The rest of the package is
  // untouched.
  if (it != package.end() && !is_template_id(*it)) package.erase(it);
  return package;
}

std::optional<Json> contract_validation_issues(std::string_view body) {
  const auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto issues = value->find("issues");
  if (issues == value->end() || !issues->is_array() || issues->empty() || issues->size() > kMostIssues)
    return std::nullopt;
  Json listed = Json::array();
  for (const auto& issue : *issues) {
    // One malformed issue discards the whole list, so a caller gets all of the issues or none.
    if (!issue.is_object()) return std::nullopt;
    const auto* field = short_text(issue, "field", kLongestField);
    const auto* message = short_text(issue, "message", kLongestMessage);
    if (!field || !message) return std::nullopt;
    listed.push_back(Json{{"field", *field}, {"message", *message}});
  }
  Json result = Json::object();
  result["validationIssues"] = std::move(listed);
  return result;
}

}  // namespace vantrel::features::submissions
