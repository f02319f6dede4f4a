#pragma once

// The value rules every accounting command applies the same way: the ledger's view names, member ids,
// forms, the import tally and shares as parts per million. Amounts, cent sums
// that never wrap and record ids have their own homes (core/money.hpp, core/ids.hpp); the lenient field
// readers live with the accounting records (records/accounting.hpp). No I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/values.hpp"
#include "core/money.hpp"
#include "core/result.hpp"

namespace vantrel::features::accounting {

// Payout methods are kept per person: the refusal for every command that would touch another's.
inline constexpr std::string_view kPayoutMethodsAreOwn =
    "Payout methods are each person's own here — add yours under Accounting › Settings › Payout method.";

// Absent or blank passes; otherwise the trimmed text must be one of the ledger's six view names.
Result<void> parse_accounting_view(const std::optional<std::string>& scope);

// Trimmed, then exactly 36 hexadecimal digits or hyphens; the trimmed text, case kept.
Result<std::string> parse_member_id(std::string_view text);

// A copy of the form when it is an object; "The {word} needs a form to send." otherwise.
Result<Json> require_form_object(const Json& form, std::string_view word);

// {"failure_count": skipped, "success_count": imported} from the platform's import answer.
Json import_result_from_json(const Json& answer);

// A share given as a fraction of the whole, in parts per million: rounded half away from zero and kept
// between 0 and 1,000,000. The bounds are applied before the conversion to an integer, so no share,
// however large, can overflow it.
int64_t share_ppm(double share);

// The accounting commands read members with the shared helper, unqualified.
using json::member;

}  // namespace vantrel::features::accounting
