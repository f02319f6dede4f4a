#pragma once

// The two shapes of servicing and credit data, and the request that converts between them.
//
// The page shape is what the interface keeps: snake_case keys, money in major units, days as
// "YYYY-MM-DD". The ledger shape is what the platform's ledger routes take: camelCase keys, whole cents
// under keys ending "Minor", timestamps. Servicing, credit and accounting commands send their ledger
// requests through here.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::servicing {

// A page key and the ledger key the platform uses for it. An aliased value travels unchanged.
struct KeyAlias {
  std::string_view page;
  std::string_view ledger;
};
using KeyAliases = std::span<const KeyAlias>;

inline constexpr KeyAlias cash_flow_aliases[] = {{"type", "flowType"}};
inline constexpr KeyAlias obligation_aliases[] = {{"type", "obligationType"}, {"due_date", "dueAt"}};
inline constexpr KeyAlias credit_memo_aliases[] = {{"type", "memoType"},
                                                   {"recommended_term", "recommendedTermMonths"}};

// The page keys whose values are money, sent as whole cents under "{camelCase}Minor".
bool is_ledger_amount_key(std::string_view key);

// A page form in ledger shape. Only the top level is converted: nulls dropped, aliases renamed, the
// amount keys into cents ("{key} must be an amount", "{key} is not an amount this ledger can record"),
// other keys into camelCase, and a calendar day "YYYY-MM-DD" into "{day}T00:00:00Z" except under the
// free-text keys reason, code and notes. Anything but an object comes back as it is.
Result<Json> to_ledger_shape(const Json& form, KeyAliases aliases = {});

// A ledger answer in page shape, in place and at every depth: aliases renamed back, integer "…Minor"
// members into major units under the key without "Minor", other keys into snake_case. Values are moved,
// never copied.
void page_shape_from_api(Json& value, KeyAliases aliases = {});

std::string snake_case_key(std::string_view key);
std::string camel_case_key(std::string_view key);

// A real calendar day "YYYY-MM-DD" (trimmed) as "{day}T00:00:00Z"; a trimmed text holding "T" as it is;
// anything else nothing.
std::optional<std::string> calendar_date_timestamp(std::string_view text);

// One ledger request: the body converted to ledger shape (its failure sends nothing), the answer's
// `data` member (or the answer) converted back to page shape.
Result<Json> ledger_request(shell::App& app, api::Method method, const Route& route,
                            std::optional<Json> body = std::nullopt, KeyAliases aliases = {});

// page_shape_from_api from text to text, no value made: `written` is a value's compact text with each
// object's members once and in ascending byte order of their keys (as json::Document writes it), and
// the result is byte for byte the text `write` gives of that value converted.
std::string page_shape_text(std::string_view written, KeyAliases aliases = {});

// What a ledger list answer is reduced to: the converted answer whole, or object_items of it.
enum class ListItems { whole, objects };

// A GET through ledger_request of a list that grows with the workspace or a deal, its answer written
// straight from the answer's text: page_shape_text of the `data` member (or the answer), reduced as
// `items` says.
Result<std::string> ledger_list_text(shell::App& app, const Route& route, KeyAliases aliases,
                                     ListItems items);

// POST "v1/servicing/delinquencies/{id}/{action}" through ledger_request, without aliases. A blank id is
// refused with "That delinquency id is empty.".
Result<Json> delinquency_request(shell::App& app, std::string_view delinquency_id, std::string_view action,
                                 Json body);

// Tokens, processor and bank-link identities, account and routing numbers.
bool is_sensitive_key(std::string_view key);
// Removes every member with a sensitive key, at every depth.
void strip_sensitive_keys(Json& value);

}  // namespace vantrel::features::servicing
