#pragma once
// The deal, offer and lender commands, each group registered from the area's one table.

#include <string>
#include <string_view>

#include "core/url.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::deals {

void register_deal_commands(shell::CommandTable& table);
void register_deal_change_commands(shell::CommandTable& table);
void register_deal_servicing_commands(shell::CommandTable& table);
void register_deal_ai_commands(shell::CommandTable& table);
void register_deal_upload_commands(shell::CommandTable& table);
void register_offer_commands(shell::CommandTable& table);
void register_lender_commands(shell::CommandTable& table);

// The route of one deal row, `v1/definitions/deals/rows/{id}` and a fixed suffix; a blank id is refused
// when the route is sent.
inline Route deal_row_route(std::string_view id, std::string_view suffix) {
  return make_route(std::string("v1/definitions/deals/rows/{}") + std::string(suffix), {route_id("deal", id)});
}

}  // namespace vantrel::features::deals
