#pragma once

// The workflow builder's palette: seven step types and four trigger groups, worded here, with their
// choice lists filled from the workspace's workflow catalogue (its `events`, `actions`, `presets`).

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel::features::workflows {

// The choices of one catalogue list (`events`, `actions` or `presets`); with `reads_only`, only the
// actions whose `method` is exactly "GET". A catalogue of another shape gives none.
Json catalogue_choices(const Json& catalogue, std::string_view member, bool reads_only);

// The four trigger groups, each with its one item.
Json trigger_palette(const Json& catalogue);

// {"node_types": [...]} for "node_types", {"trigger_palette": [...]} for "builder_config"; a sentence
// for any other read (the CRM builder's reads get one that points to the catalogue).
Result<Json> builder_read(std::string_view kind, const Json& catalogue);

}  // namespace vantrel::features::workflows
