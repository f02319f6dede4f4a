#pragma once

// The deals overview table's saved layout: kept for the user alone (as a table preference, or in the
// older place, a user preference) or for the whole workspace, and handed to the interface as an
// `OverviewLayoutPref`. The boards commands that read and save the layout call these.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "records/layouts.hpp"
#include "shell/arguments.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::definitions {

// "table:facility:{view}": the key of a view's layout in all three places.
std::string overview_layout_key(std::string_view view);

// "v1/table-preferences/{key}": where the user's own layout of a table is kept.
Route table_preference_route(std::string_view key);

// The saved layout of the view, or none when nothing (or nothing readable) is saved. Scope "tenant"
// reads the workspace preference; any other scope the user's table preference, and only when that
// answers 404 the user preference. Every other failure is its sentence.
Result<std::optional<records::OverviewLayoutPref>> read_overview_layout(shell::App& app, std::string_view scope,
                                                                        std::string_view view);

// The `visibility` argument of a command: an object of booleans, or the argument error naming the key
// and the command.
Result<shell::BoolMap> layout_visibility_arg(const Json& arguments, std::string_view command);

}  // namespace vantrel::features::definitions
