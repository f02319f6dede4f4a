/*
 * Builds the relative service paths for file-type examples, a row's intake review, result mappings
 * and a file's result changes. Caller text bound for a path segment first goes through `route_key`
 * or `route_id` with a label such as "row", then through `unreserved_only`, and only then into the
 * route pattern. An optional argument picks the form: without it the path names the whole
 * collection, with it one member or a decision on that member.
 */
#include "features/underwriting/routes.hpp"

namespace vantrel::features::underwriting {

Route file_type_examples_path(std::string_view document_type, std::optional<std::string_view> example_id) {
  const auto type = unreserved_only(route_key("file type", document_type));
  if (!example_id) return route("v1/workspace/processor/file-types/{}/examples", type);
  return route("v1/workspace/processor/file-types/{}/examples/{}", type,
               unreserved_only(route_id("example", *example_id)));
}

Route row_intake_review_path(std::string_view key, std::string_view row_id,
                             std::optional<ChangeDecision> decision) {
  const auto definition = unreserved_only(route_key("definition", key));
  const auto row = unreserved_only(route_id("row", row_id));
  if (!decision) return route("v1/definitions/{}/rows/{}/intake-review", definition, row);
  // `accept` is false by default, so a decision that sets only `change_id` takes the reject path
  // below.
  const auto change = unreserved_only(route_id("change", decision->change_id));
  if (decision->accept) {
    return route("v1/definitions/{}/rows/{}/intake-review/{}/accept", definition, row, change);
  }
  return route("v1/definitions/{}/rows/{}/intake-review/{}/reject", definition, row, change);
}

Route result_mappings_path(const std::optional<std::string>& document_type) {
  auto path = route("v1/workspace/processor/result-mappings");
  if (document_type && !document_type->empty()) path.query("documentType", *document_type);
  return path;
}

Route file_result_changes_path(std::string_view file_id, std::optional<ChangeDecision> decision) {
  const auto file = unreserved_only(route_id("file", file_id));
  if (!decision) return route("v1/files/{}/result-changes", file);
  const auto change = unreserved_only(route_id("change", decision->change_id));
  if (decision->accept) return route("v1/files/{}/result-changes/{}/accept", file, change);
  return route("v1/files/{}/result-changes/{}/reject", file, change);
}

}  // namespace vantrel::features::underwriting
