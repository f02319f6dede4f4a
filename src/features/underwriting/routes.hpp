#pragma once

// Routes of the document processor and of a record's intake review that more than one group of
// commands builds. Their values keep only letters, digits and "-._~" in a segment.

#include <optional>
#include <string>
#include <string_view>

#include "core/url.hpp"

namespace vantrel::features::underwriting {

// "v1/workspace/processor/file-types/{type}/examples", and "/{example}" when an example is named.
Route file_type_examples_path(std::string_view document_type,
                              std::optional<std::string_view> example_id = std::nullopt);

// One proposed change (of a record's intake review, of a file's result) and what was decided about it.
struct ChangeDecision {
  std::string_view change_id;
  bool accept = false;
};

// "v1/definitions/{key}/rows/{row}/intake-review", and "/{change}/accept" or "/{change}/reject" for a
// decision.
Route row_intake_review_path(std::string_view key, std::string_view row_id,
                             std::optional<ChangeDecision> decision = std::nullopt);

// "v1/workspace/processor/result-mappings", with "?documentType={type}" when a type is given and not
// empty.
Route result_mappings_path(const std::optional<std::string>& document_type);

// "v1/files/{file}/result-changes", and "/{change}/accept" or "/{change}/reject" for a decision.
Route file_result_changes_path(std::string_view file_id, std::optional<ChangeDecision> decision = std::nullopt);

}  // namespace vantrel::features::underwriting
