#pragma once

// Choices of the workflow builder's pickers, made from entries of the workspace's workflow catalogue.

#include <optional>

#include "core/json.hpp"

namespace vantrel::features::workflows {

// {"label", "value"} of one catalogue entry: `value` its text `key`; `label` its `title` when that is
// text, its `key` when `title` is anything else, its text `description` (else `key`) when it has no
// `title`. None for an entry that is not an object or has no text `key`.
std::optional<Json> choice_option_from_json(const Json& entry);

// The choices of a list of entries in their order; with `get_only`, only the entries whose `method`
// is exactly "GET". Entries that give no choice are left out.
Json read_action_choices(const Json& entries, bool get_only);

}  // namespace vantrel::features::workflows
