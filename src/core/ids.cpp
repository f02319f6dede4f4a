/*
 * Turns a parse that yields nothing into a failure whose sentence carries the caller's `kind`, not
 * the rejected text.
 */
#include "core/ids.hpp"

#include <string>

#include "core/text.hpp"

namespace vantrel {

Result<int64_t> parse_record_id(std::string_view text, std::string_view kind) {
  if (auto id = text::parse_signed_decimal(text::trim_white_space(text))) return *id;
  return fail("That " + std::string(kind) + " id is not one this workspace could have issued.");
}

}  // namespace vantrel
