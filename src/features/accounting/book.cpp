// The book side of the ledger: one generic command whose action word picks one request (profit and
// loss, the transaction register, categories, category order, settings), the classification of one
// transaction, and the category list.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/ids.hpp"
#include "core/json/integers.hpp"
#include "core/json/values.hpp"
#include "core/json/write.hpp"
#include "features/accounting/commands.hpp"
#include "features/accounting/values.hpp"
#include "shell/app.hpp"

namespace vantrel::features::accounting {

namespace {

using api::Method;
using shell::App;

// Profit and loss passes scalars as false, so an input of {"from": 2024} adds no pair for "from";
// the value has to be a text such as "2024-01-01".
constexpr std::string_view kProfitLossKeys[] = {"from", "to", "interval", "currency"};
constexpr std::string_view kTransactionKeys[] = {"from",  "to",       "direction", "source", "category",    "tag",
                                                 "account", "query", "currency",  "offset", "limit", "unreconciled"};

// "{path}?{pairs}" form-encoded; the "?" stays when no pair is left. Texts always count; numbers and
// booleans only where the action takes them.
Route book_query(std::string_view path, std::span<const std::string_view> keys, const Json& input, bool scalars) {
  // The pairs follow the order of the key list, not of the input, and an input member whose name
  // is not in the list is never sent.
  std::vector<std::string> pairs;
  for (const auto key : keys) {
    const Json* v = member(input, key);
    if (!v) continue;
    std::string value;
    if (v->is_string()) {
      value = v->get<std::string>();
    } else if (scalars && (v->is_number() || v->is_boolean())) {
      // A number or boolean goes out as its JSON text, so a limit of 50 becomes limit=50 and true
      // becomes unreconciled=true.
      value = json::write(*v);
    } else {
      // Null, an array, an object or a scalar where none is taken is dropped without an error, the
      // same as a missing key.
      continue;
    }
    // Key and value are encoded before they are joined, so an "&" or "=" inside a search text
    // cannot start another pair.
    pairs.push_back(encode_form_value(key) + "=" + encode_form_value(value));
  }
  return std::move(make_route(path, {}).query_mark().encoded_query(std::move(pairs)));
}

// Fails on a missing id, on one that exact_i64 does not accept, and on zero or a negative number,
// so the path is built from a positive integer or not at all.
Result<int64_t> classification_id(const Json& input) {
  const Json* id = member(input, "id");
  const auto value = id ? json::exact_i64(*id) : std::nullopt;
  if (!value || *value <= 0) return fail("Transaction ID required");
  return *value;
}

// Accepts lower-case ASCII letters, digits and underscores: "office_rent2" passes, while "Office",
// "a b" and "a/b" fail. The check runs before the text becomes part of a path.
Result<std::string> category_identifier(const Json& input) {
  const Json* id = member(input, "identifier");
  if (!id || !id->is_string()) return fail("Category identifier required");
  const std::string& text = id->get_ref<const std::string&>();
  const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  // The empty test is needed because all_of is true for an empty range.
  if (text.empty() || !std::ranges::all_of(text, allowed)) return fail("Invalid category identifier");
  return text;
}

// Action words match exactly, case included. Those that name one item check its id first and
// return that error without sending anything; the other writes forward the input unchecked.
Result<Json> run_accounting_book_action(App& app, std::string_view action, const Json& input) {
  // Without a third argument the request has no body, as in the reads and the delete.
  const auto send = [&](Method method, const Route& to, std::optional<Json> body = std::nullopt) {
    return api::relay_data(app, method, to, std::move(body));
  };
  if (action == "profitLoss") return send(Method::get, book_query("v1/accounting/profit-loss", kProfitLossKeys, input, false));
  if (action == "transactions")
    return send(Method::get, book_query("v1/accounting/bank-transactions", kTransactionKeys, input, true));
  // The endpoint takes a list, so a single transaction is wrapped as {"transactions": [input]}.
  // The statement import posts to the same route.
  if (action == "addTransaction")
    return send(Method::post, route("v1/accounting/bank-transactions"), Json{{"transactions", Json::array({input})}});
  if (action == "classify") {
    auto id = classification_id(input);
    if (!id) return std::unexpected(id.error());
    // The id is used for the path, and the whole input, id included, is still the body.
    return send(Method::put, route("v1/accounting/bank-transactions/{}/classification", *id), input);
  }
  if (action == "categories") return send(Method::get, route("v1/accounting/categories"));
  if (action == "createCategory") return send(Method::post, route("v1/accounting/categories"), input);
  if (action == "saveCategory" || action == "deleteCategory") {
    auto id = category_identifier(input);
    if (!id) return std::unexpected(id.error());
    const Route to = route("v1/accounting/categories/{}", route_key("category", *id));
    return action == "saveCategory" ? send(Method::put, to, input) : send(Method::del, to);
  }
  if (action == "reorderCategories") return send(Method::put, route("v1/accounting/category-order"), input);
  if (action == "settings") return send(Method::get, route("v1/accounting/settings"));
  if (action == "saveSettings") return send(Method::put, route("v1/accounting/settings"), input);
  return fail("Unknown accounting action");
}

}  // namespace

// The command entry point. categorise_transaction calls the inner function directly with the same
// action words.
Result<Json> accounting_book(std::string action, Json input, App& app) {
  return run_accounting_book_action(app, action, input);
}

// The write carries the tags the transaction already has, so a new category does not drop them, and
// the revision it was read at, so a change made meanwhile is not overwritten.
Result<Json> categorise_transaction(std::string transaction_id, std::optional<std::string> category_id,
                                    std::optional<std::string> /*source*/, App& app) {
  const auto id = parse_record_id(transaction_id, "transaction");
  if (!id) return std::unexpected(id.error());
  // This read has to come before the write, because the tags and the revision in the body are
  // taken from its answer.
  auto current = api::relay_data(app, Method::get, route("v1/accounting/bank-transactions/{}", *id));
  if (!current) return current;
  const Json* detail = member(*current, "detail");
  // Declared on its own so that d can refer to it: both branches below are lvalues, so nothing is
  // copied and d stays valid to the end of the function.
  const Json none = Json::object();
  const Json& d = detail && detail->is_object() ? *detail : none;
  const Json* tags = member(d, "tags");
  // No category is sent as an explicit null, missing tags as an empty list, and a missing revision
  // as 0.
  const Json body = {{"id", *id},
                     {"categoryId", category_id ? Json(*category_id) : Json()},
                     {"tags", tags && tags->is_array() ? *tags : Json::array()},
                     {"expectedRevision", json::int_field_or_zero(d, "classification_revision")}};
  return run_accounting_book_action(app, "classify", body);
}

// With include_inactive absent or false, an entry is listed only when its "active" is the boolean
// true; a missing or non-boolean "active" counts as inactive.
Result<Json> list_accounting_categories(std::optional<bool> include_inactive, App& app) {
  auto answer = api::relay_data(app, Method::get, route("v1/accounting/categories"));
  if (!answer) return answer;
  Json categories = Json::array();
  // An answer that is not an array gives an empty category list rather than an error.
  if (answer->is_array()) {
    for (const Json& entry : *answer) {
      const Json* active = member(entry, "active");
      const bool listed = include_inactive.value_or(false) || (active && active->is_boolean() && active->get<bool>());
      if (!listed) continue;
      // An entry that is not an object is listed as an object holding only its (null) id.
      Json row = entry.is_object() ? entry : Json::object();
      const Json* identifier = member(entry, "identifier");
      // The identifier replaces an "id" the entry already has, so the row's id is the value that
      // saveCategory and deleteCategory take as "identifier".
      row["id"] = identifier ? *identifier : Json();
      categories.push_back(std::move(row));
    }
  }
  return Json{{"categories", std::move(categories)}};
}

}  // namespace vantrel::features::accounting
