#include "features/workspace/stage.hpp"

#include "core/text.hpp"

namespace vantrel::features::workspace {

bool status_in_stage(const records::DefinitionStatus& status, std::string_view wanted_stage) {
  // Bytes compared as they are: canonically equivalent texts spelled differently do not match.
  return text::stage_form(status.groupLabel) == wanted_stage;
}

}  // namespace vantrel::features::workspace
