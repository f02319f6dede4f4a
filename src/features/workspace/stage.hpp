#pragma once

// Whether a status of a record definition is filed under a stage: the deal move picks its target with
// it. The wanted stage is already in text::stage_form; only the status's label is brought into it.

#include <string_view>

#include "records/definitions.hpp"

namespace vantrel::features::workspace {

bool status_in_stage(const records::DefinitionStatus& status, std::string_view wanted_stage);

}  // namespace vantrel::features::workspace
