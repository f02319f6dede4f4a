/*
 * Reads a processing ledger out of a platform answer, whether it arrives wrapped in a data member
 * or bare.
 */
#include "records/processing.hpp"

#include <fmt/format.h>

namespace vantrel::records {

Result<DealProcessing> read_deal_processing(const Json& answer) {
  const Json* job = &answer;
  if (answer.is_object()) {
    // A data member that is present wins, even one holding null.
    if (auto it = answer.find("data"); it != answer.end()) job = &*it;
  }
  auto read = from_value<DealProcessing>(*job);
  if (!read)
    return vantrel::fail(fmt::format("The processing ledger came back in a shape this app does not know: {}",
                                     read.error().message));
  return read;
}

}  // namespace vantrel::records
