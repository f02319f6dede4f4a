#pragma once

// The one road a page's call takes, for the desktop program's pages and the command runner alike:
// the permission check of the calling page and window, then the shell's command group that serves
// "plugin:{group}|{command}" or the command dispatcher. Also the shell's own groups.
//
// A group is one handler in the command table (CommandTable::group), keyed by the group's name;
// an area that serves a group registers its handler beside its commands.

#include "context/permissions.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/invocation.hpp"

namespace vantrel::shell {

// The shell's groups: `app` (version, name, identifier), `window` (close, destroy, show, set_focus,
// minimize, toggle_maximize, start_dragging, on the window the payload's `label` names or else the
// caller's), `process` (restart) and `updater` (shell/updater_group.hpp).
void register_command_groups(CommandTable& table);

// Answers one call as the page `caller` describes would get it: "Command {name} not allowed by ACL"
// where the permissions refuse it, "Command {command} not found" where nothing serves it. Call on
// the thread that runs the windows.
void route_call(App& app, const CommandTable& table, const context::AllowedCommandTable& allowed,
                const context::Caller& caller, Invocation invocation);

}  // namespace vantrel::shell
