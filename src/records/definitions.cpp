/*
 * Indexes definition columns by source and instantiates the record code for the definition types.
 */
#include "records/definitions.hpp"

namespace vantrel::records {

std::unordered_map<std::string, std::string> columns_by_source(const std::vector<DefinitionColumn>& columns) {
  std::unordered_map<std::string, std::string> out;
  out.reserve(columns.size());
  // When two columns share a source, the later one replaces the earlier, so the last id wins.
  for (const auto& c : columns) out.insert_or_assign(c.source, c.id);
  return out;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::DefinitionColumn)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DefinitionStatus)
VANTREL_RECORD_INSTANTIATE(vantrel::records::DefinitionView)
VANTREL_RECORD_INSTANTIATE(vantrel::records::BoardDefinition)
