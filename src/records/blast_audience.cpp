/*
 * Lists the recipients whose outcome is not ok as "address: error" texts, in the order of the
 * results.
 */
#include "records/blast_audience.hpp"

#include <fmt/format.h>

namespace vantrel::records {

std::vector<std::string> refused_recipients(const AppAudienceResult& result) {
  std::vector<std::string> refused;
  for (const auto& outcome : result.results)
    if (!outcome.ok) refused.push_back(fmt::format("{}: {}", outcome.address, outcome.error));
  return refused;
}

}  // namespace vantrel::records
