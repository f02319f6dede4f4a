/*
 * Turns the text of a workflow or run id into a number through one shared check, so the two
 * parsers differ only in the sentence a refusal carries.
 */
#include "features/workflows/workflow_ids.hpp"

#include <optional>

#include "core/text.hpp"

namespace vantrel::features::workflows {
namespace {

std::optional<int64_t> positive_id(std::string_view text) {
  auto id = text::parse_signed_decimal(text);
  // "0" and "-5" parse as numbers but fail here.
  if (!id || *id < 1) return std::nullopt;
  return id;
}

}  // namespace

Result<int64_t> parse_workflow_id(std::string_view text) {
  if (auto id = positive_id(text)) return *id;
  return fail("That workflow id is not one this workspace issued.");
}

Result<int64_t> parse_run_id(std::string_view text) {
  if (auto id = positive_id(text)) return *id;
  return fail("That run id is not one this workspace issued.");
}

}  // namespace vantrel::features::workflows
