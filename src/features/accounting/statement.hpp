#pragma once

// A bank statement exported as CSV, read on this machine: the rows and cells, the columns found by
// their headings (or the user's mapping), and one transaction per data row, written as the body of
// the one import request. No I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::features::accounting {

// One bank line as the ledger takes it; keys in ascending order.
struct StatementLine {
  std::string accountLast4;
  std::string accountName;
  int64_t amountMinor = 0;
  std::optional<std::string> currency;  // left out when the statement names none
  std::string description;
  std::string externalId;
  std::string memo;
  std::string postedOn;
  std::string source = "csv";
};
VANTREL_RECORD(StatementLine, "StatementLine", field("accountLast4", &R::accountLast4),
               field("accountName", &R::accountName), field("amountMinor", &R::amountMinor),
               field("currency", &R::currency).omit_none(), field("description", &R::description),
               field("externalId", &R::externalId), field("memo", &R::memo), field("postedOn", &R::postedOn),
               field("source", &R::source))

// The statement's transactions, written as {"transactions":[...]} in row order, or the sentence of the
// first line that cannot be read. The text must already be UTF-8.
Result<std::string> read_statement_csv(std::string_view text, bool has_heading, const Json& mapping,
                                       const Json& defaults);

}  // namespace vantrel::features::accounting

VANTREL_RECORD_EXTERN(vantrel::features::accounting::StatementLine)
