#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::deal_desk {

// The group body of a save: a new group's three members, or only what an edit changes. The first
// member tells which: an id given and not blank edits that group.
struct GroupSave {
  std::optional<std::string> id;  // trimmed; none for a creation
  Json body;
};
Result<GroupSave> deal_group_save(const std::optional<std::string>& id, const Json& input);

// The heartbeat queue and its decisions, a deal's heartbeat suggestions, processing job, contract and
// offers, and the deals page's groups and status archiving.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::deal_desk
