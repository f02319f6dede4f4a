#pragma once

// The platform's message drafts: texts it has prepared for a record, some written by its assistant,
// waiting for someone to approve, edit or cancel them before they go out.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/command_table.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::blasts {

// Listing all message drafts, and listing, editing, approving and cancelling the SMS drafts.
void register_draft_commands(shell::CommandTable& table);

}  // namespace vantrel::features::blasts
