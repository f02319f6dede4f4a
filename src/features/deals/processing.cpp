#include "features/deals/processing.hpp"

#include <fmt/format.h>

namespace vantrel::records {

Result<DealProcessing> read_deal_processing(const Json& answer) {
  const Json* job = &answer;
  if (answer.is_object()) {
    if (auto it = answer.find("data"); it != answer.end()) job = &*it;
  }
  auto read = from_value<DealProcessing>(*job);
  if (!read)
    return vantrel::fail(fmt::format("The processing ledger came back in a shape this app does not know: {}",
                                     read.error().message));
  return read;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::DealProcessingEvent)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealProcessingDocument)
VANTREL_RECORD_INSTANTIATE(vantrel::records::ProcessingFinding)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealProcessing)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DealAiInsights)
