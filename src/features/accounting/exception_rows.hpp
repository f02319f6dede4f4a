#pragma once

// The accounting exceptions row. It is built from whatever the platform sent and never fails;
// its keys are declared in byte order, so the text and the value forms agree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "records/engine.hpp"

namespace vantrel::records {

struct AccountingExceptionRow {
  std::optional<Json> accounting_deal_id;  // only for a deal subject; its id as sent
  std::string amount;
  std::string exception_type;
  std::string id;
  std::string reference;
  std::string severity;
  Json since;
};
VANTREL_RECORD(AccountingExceptionRow, "AccountingExceptionRow",
               field("accounting_deal_id", &R::accounting_deal_id).omit_none(), field("amount", &R::amount),
               field("exception_type", &R::exception_type), field("id", &R::id),
               field("reference", &R::reference), field("severity", &R::severity), field("since", &R::since))

// One row of an element of the exceptions answer; an element that is not an object reads as {}.
AccountingExceptionRow accounting_exception_row(const Json& element);

}  // namespace vantrel::records

VANTREL_RECORD_EXTERN(vantrel::records::AccountingExceptionRow)
