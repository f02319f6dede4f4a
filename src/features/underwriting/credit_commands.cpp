/*
 * Carries out the page's commands on underwriting criteria, a deal's underwriting, credit records
 * and credit memos by sending requests to the platform. Ids, record families, notes and memo
 * actions are checked first, and a bad one ends the command with a failure before a request goes
 * out. Answers then come back in page shape, as one value through page_answer or as a list through
 * page_list_answer, while creates and patches go through ledger_request and deletes through
 * api::confirm. The commands hold no state between calls; the checks and list helpers they share
 * come from credit_suite.
 */
#include "features/underwriting/credit_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/servicing/servicing.hpp"
#include "features/underwriting/credit_suite.hpp"

namespace vantrel::features::underwriting {

namespace {

using api::Method;
using servicing::ledger_request;
using servicing::page_shape_from_api;
using shell::App;

// Compared with the length of the trimmed notes in characters, not bytes.
constexpr std::size_t kNotesCap = 4000;

// The answer's `data` member (or the answer), in page shape with the given aliases.
Result<Json> page_answer(App& app, Method method, const Route& route, std::optional<Json> body,
                         servicing::KeyAliases aliases = {}) {
  auto answer = api::relay(app, method, route, std::move(body));
  if (!answer) return answer;
  Json data = api::take_data(std::move(*answer));
  page_shape_from_api(data, aliases);
  return data;
}

// List counterpart of page_answer. take_data takes off the outer `data`, then page_list accepts an
// array or an object with a `data` array, so {"data": {"data": [1, 2]}} gives [1, 2]. An answer
// with no list in either place becomes an empty list, not a failure; a failed request keeps its
// own error.
Result<Json> page_list_answer(App& app, Method method, const Route& route, std::optional<Json> body,
                              servicing::KeyAliases aliases = {}) {
  auto answer = api::relay(app, method, route, std::move(body));
  if (!answer) return answer;
  return page_list(api::take_data(std::move(*answer)), aliases);
}

// One path serves both reading a deal's underwriting (GET) and starting it (POST). Callers pass
// the id that require_deal_id returned, already trimmed and not empty.
Route deal_underwriting_route(const std::string& deal_id) {
  return route("v1/definitions/deals/rows/{}/underwriting", route_id("deal", deal_id));
}

}  // namespace

Result<Json> list_underwriting_criteria(App& app) {
  return page_list_answer(app, Method::get, route("v1/workspace/underwriting-criteria"), std::nullopt);
}

Result<Json> seed_underwriting_criteria(App& app) {
  return page_answer(app, Method::post, route("v1/workspace/underwriting-criteria/seed"), Json::object());
}

Result<Json> save_underwriting_criteria(std::string id, Json inputs, App& app) {
  if (!inputs.is_array()) return fail("Scorecard answers must be a list.");
  // The path is built from the parsed number, not the text, so "007" is sent as 7.
  const auto underwriting = parse_credit_record_id(id);
  if (!underwriting) return std::unexpected(underwriting.error());
  Json answers = Json::array();
  for (const auto& input : inputs) {
    // Answers are converted one by one, and the first that fails ends the command before the PUT,
    // so a partly converted list is never sent. An empty list passes and goes out as {"answers":
    // []}.
    auto converted = servicing::to_ledger_shape(input);
    if (!converted) return converted;
    answers.push_back(std::move(*converted));
  }
  return page_list_answer(app, Method::put, route("v1/definitions/deals/underwriting/{}/criteria", *underwriting),
                          Json{{"answers", std::move(answers)}});
}

// A deal without an underwriting is answered 404: that is null here, not a failure.
Result<Json> deal_underwriting(std::string deal_id, App& app) {
  const auto deal = require_deal_id(deal_id);
  if (!deal) return std::unexpected(deal.error());
  // The result has two layers: the outer one holds a failed request, the inner optional is empty
  // when there is no underwriting. Both must be tested before the double dereference below.
  auto answer = api::get_optional(app, deal_underwriting_route(*deal));
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return Json(nullptr);
  Json data = api::take_data(std::move(**answer));
  page_shape_from_api(data);
  return data;
}

Result<Json> start_deal_underwriting(std::string deal_id, App& app) {
  const auto deal = require_deal_id(deal_id);
  if (!deal) return std::unexpected(deal.error());
  return page_answer(app, Method::post, deal_underwriting_route(*deal), Json::object());
}

Result<Json> update_underwriting(std::string id, Json patch, App& app) {
  const auto underwriting = parse_credit_record_id(id);
  if (!underwriting) return std::unexpected(underwriting.error());
  // The patch's fields aren't checked here, and no aliases are passed, unlike in
  // create_credit_record.
  return ledger_request(app, Method::patch, route("v1/definitions/deals/underwriting/{}", *underwriting),
                        std::move(patch));
}

Result<Json> evaluate_underwriting(std::string id, App& app) {
  const auto underwriting = parse_credit_record_id(id);
  if (!underwriting) return std::unexpected(underwriting.error());
  // Evaluation needs no input, so the body is an empty object. The answer is reduced to a list, as
  // for the criteria.
  return page_list_answer(app, Method::post, route("v1/definitions/deals/underwriting/{}/evaluate", *underwriting),
                          Json::object());
}

Result<Json> list_deal_credit_records(std::string family, std::string deal_id, App& app) {
  if (auto checked = check_credit_family(family); !checked) return std::unexpected(checked.error());
  const auto deal = require_deal_id(deal_id);
  if (!deal) return std::unexpected(deal.error());
  // The same family picks both the path segment and the aliases, so a decision's term fields come
  // back under the page's names and not the platform's.
  return page_list_answer(app, Method::get,
                          route("v1/definitions/deals/rows/{}/credit-records/{}", route_id("deal", *deal),
                                route_key("record family", family)),
                          std::nullopt, suite_field_aliases(family));
}

Result<Json> create_credit_record(std::string family, Json input, App& app) {
  // This check has to come first: suite_body and suite_field_aliases treat a family they don't
  // recognise as a credit memo.
  if (auto checked = check_credit_family(family); !checked) return std::unexpected(checked.error());
  auto body = suite_body(family, input);
  if (!body) return body;
  if (auto checked = check_suite_fields(family, *body); !checked) return std::unexpected(checked.error());
  // The deal id is read from `input` because suite_body copies only the fields a family takes, and
  // deal_id is in none of those lists. It ends up in the path, not the body. By this point
  // suite_body has already turned away an input that is not an object.
  const auto deal_member = input.find("deal_id");
  if (deal_member == input.end() || !deal_member->is_string()) {
    return fail("This record needs the deal it belongs to.");
  }
  const auto deal = require_deal_id(deal_member->get_ref<const std::string&>());
  if (!deal) return std::unexpected(deal.error());
  const auto aliases = suite_field_aliases(family);
  return ledger_request(app, Method::post,
                        route("v1/definitions/deals/rows/{}/credit-records/{}", route_id("deal", *deal),
                              route_key("record family", family)),
                        std::move(*body), aliases);
}

Result<Json> delete_credit_record(std::string family, std::string id, App& app) {
  if (auto checked = check_credit_family(family); !checked) return std::unexpected(checked.error());
  const auto record = parse_credit_record_id(id);
  if (!record) return std::unexpected(record.error());
  // The record is addressed by family and number alone, so no deal id is needed to delete it.
  return api::confirm(app, Method::del,
                      route("v1/definitions/deals/credit-records/{}/{}", route_key("record family", family), *record));
}

// The memo list takes no filter yet: `filters` is read and the whole list comes back.
// Every credit memo of the workspace, converted from the answer's text.
Result<json::WrittenJson> list_credit_records(std::string family, std::optional<Json> /*filters*/, App& app) {
  if (auto checked = require_memo_family(family); !checked) return std::unexpected(checked.error());
  // The list stays text from the request to the return value, so no Json tree is built for it;
  // answer_items_text then cuts out the array.
  auto memos = servicing::ledger_list_text(app, route("v1/credit-memos"), servicing::credit_memo_aliases,
                                           servicing::ListItems::whole);
  if (!memos) return std::unexpected(std::move(memos.error()));
  return json::WrittenJson{answer_items_text(std::move(*memos))};
}

Result<Json> transition_credit_memo(std::string id, std::string action, std::optional<std::string> notes, App& app) {
  const auto memo = parse_credit_record_id(id);
  if (!memo) return std::unexpected(memo.error());
  // Missing notes count as empty text, and notes of only spaces become empty too, which the
  // branches below rely on.
  const std::string trimmed = text::trimmed(notes.value_or(""));
  if (text::length_in_characters(trimmed) > kNotesCap) return fail("Notes are capped at 4,000 characters.");
  // A submission never carries the notes; an approval carries them when there are any.
  Json body = {{"action", action}};
  // Approval notes go under `notes`, but a rejection's go under `reason` and are required.
  // Rejecting with " too thin " sends {"action": "reject", "reason": "too thin"}; approving with
  // only spaces sends the action alone. An unknown action fails in the last branch, before the
  // request.
  if (action == "approve") {
    if (!trimmed.empty()) body["notes"] = trimmed;
  } else if (action == "reject") {
    if (trimmed.empty()) return fail("A rejection needs its reason.");
    body["reason"] = trimmed;
  } else if (action != "submit") {
    return fail("That is not a memo transition this app has.");
  }
  return page_answer(app, Method::post, route("v1/definitions/deals/credit-memos/{}/transition", *memo),
                     std::move(body), servicing::credit_memo_aliases);
}

}  // namespace vantrel::features::underwriting
