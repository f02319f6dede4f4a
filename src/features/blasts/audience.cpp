/*
 * Lists the refused addresses of an audience result as readable lines and instantiates the records
 * of the audience and blast types.
 */
#include "features/blasts/audience.hpp"

#include <fmt/format.h>

namespace vantrel::records {

// Keeps the order of the results and writes each refusal as "address: error". An empty list means
// no outcome was refused, which is also the case when there are no results.
std::vector<std::string> refused_recipients(const AppAudienceResult& result) {
  std::vector<std::string> refused;
  for (const auto& outcome : result.results)
    if (!outcome.ok) refused.push_back(fmt::format("{}: {}", outcome.address, outcome.error));
  return refused;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppAudienceOutcome)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppAudienceResult)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastDispatch)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastRecipient)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppRetargetPreview)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppBlastRetarget)
VANTREL_RECORD_INSTANTIATE(vantrel::records::NewBlastRecipient)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AudienceHandOff)
VANTREL_RECORD_INSTANTIATE(vantrel::records::RetargetMessagePreview)
VANTREL_RECORD_INSTANTIATE(vantrel::records::BlastRetargetPreview)
