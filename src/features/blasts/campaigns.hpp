#pragma once

// The campaigns of the outreach page: the list, the counters by status and one campaign's report,
// shaped for the interface. A campaign is one blast; SMS and e-mail blasts stay separate campaigns.

#include <optional>
#include <string>
#include <string_view>

#include "records/blasts.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::blasts {

// "{kind}-{id}", the kind as the platform sent it: the name the interface knows a campaign by.
std::string campaign_key(const records::AppBlast& blast);

// The first line of a text that is not blank, trimmed and cut to 140 characters (then "…" added);
// none when every line is blank.
std::optional<std::string> preview_line(std::string_view text);

void register_campaign_commands(shell::CommandTable& table);

}  // namespace vantrel::features::blasts
