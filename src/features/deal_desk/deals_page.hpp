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

// The workspace's deals page, listed afresh.
Result<records::BoardDefinition> load_deals_page(shell::App& app);

// The first status whose `value` is the text byte for byte.
Result<records::DefinitionStatus> find_page_status(const records::BoardDefinition& page, std::string_view value);

}  // namespace vantrel::features::deal_desk
