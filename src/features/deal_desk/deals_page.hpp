#pragma once

// The deals page (the workspace's definition "deals") as its status and group commands use it: the
// tone a colour is stored as, the form of a status value, and finding the page and one of its statuses.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "records/definitions.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deal_desk {

inline constexpr std::string_view kDealsKey = "deals";

// The tone of one of eighteen fixed colours (trimmed, ASCII lower-cased); "secondary" for anything else.
std::string tone_from_colour(std::string_view colour);

// 1 to 64 ASCII letters, digits, "-" or "_"; the caller trims first.
Result<void> check_status_value(std::string_view value);

// The workspace's deals page (the collection of the record kind "facility"), listed afresh.
Result<records::BoardDefinition> fetch_facility_definition(shell::App& app);

// A new status's value from its label: lower-cased, ASCII letters and digits kept, every run of other
// characters one "_" between words, cut to 64 characters (a cut may end on "_"). May be empty.
std::string status_value_from_label(std::string_view label);

// The first status whose `value` is the text byte for byte.
Result<records::DefinitionStatus> find_status_by_value(const records::BoardDefinition& page, std::string_view value);

}  // namespace vantrel::features::deal_desk
