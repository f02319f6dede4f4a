#pragma once

// A link cell names another record: the compact JSON text {"id":…,"label":…}, or a plain label typed
// by hand. Offer, deal and lender readers take the label (and the id when there is one) out of it.

#include <string>
#include <string_view>

namespace vantrel::features::deals {

struct RefCell {
  std::string id;  // empty for a plain label
  std::string label;
};

// An object with an `id` (a text as it is, any other value as its compact JSON) and a text `label`
// gives both; any other text is a label alone, the whole text.
RefCell parse_ref_cell(std::string_view text);

}  // namespace vantrel::features::deals
