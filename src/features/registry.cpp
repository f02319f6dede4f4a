
/*
 * Fills one command table by calling the registration function of the shell's parts and then that
 * of each feature area. The areas' functions share the name register_commands, and the namespace
 * in front selects the one to call.
 */
#include "features/account/commands.hpp"
#include "features/accounting/commands.hpp"
#include "features/assistant/commands.hpp"
#include "features/blasts/commands.hpp"
#include "features/boards/commands.hpp"
#include "features/calendar/commands.hpp"
#include "features/compliance/commands.hpp"
#include "features/conversations/commands.hpp"
#include "features/deals/commands.hpp"
#include "features/deal_desk/commands.hpp"
#include "features/definitions/commands.hpp"
#include "features/email_preview/commands.hpp"
#include "features/files/commands.hpp"
#include "features/inboxes/commands.hpp"
#include "features/messaging/commands.hpp"
#include "features/leads/commands.hpp"
#include "features/merchants/commands.hpp"
#include "features/phone/commands.hpp"
#include "features/registry.hpp"
#include "features/reports/commands.hpp"
#include "features/screen_capture/commands.hpp"
#include "features/screen_capture/commands.hpp"
#include "features/servicing/commands.hpp"
#include "features/submissions/commands.hpp"
#include "features/tasks/commands.hpp"
#include "features/threads/commands.hpp"
#include "features/underwriting/commands.hpp"
#include "features/workflows/commands.hpp"
#include "features/workspace/commands.hpp"
#include "shell/command_groups.hpp"
#include "shell/shell_commands.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::features {

// All calls write to the same table, so command names must be unique across the shell and the
// areas, not just within one. A new area needs its header included above and a call here before
// its commands can be found in the table.
void register_all_commands(shell::CommandTable& table) {
  shell::register_shell_commands(table);
  shell::register_command_groups(table);
  shell::register_window_commands(table);
  // Registration only adds commands. The e-mail preview and phone areas also have services, which
  // attach_services connects separately for the window program.
  email_preview::register_commands(table);
  screen_capture::register_commands(table);
  account::register_commands(table);
  assistant::register_commands(table);
  definitions::register_commands(table);
  leads::register_commands(table);
  merchants::register_commands(table);
  deals::register_commands(table);
  tasks::register_commands(table);
  workflows::register_commands(table);
  calendar::register_commands(table);
  reports::register_commands(table);
  underwriting::register_commands(table);
  compliance::register_commands(table);
  servicing::register_commands(table);
  // The phone area's commands belong to the table whether or not its services were attached.
  phone::register_commands(table);
  workspace::register_commands(table);
  conversations::register_commands(table);
  threads::register_commands(table);
  inboxes::register_commands(table);
  accounting::register_commands(table);
  boards::register_commands(table);
  messaging::register_commands(table);
  blasts::register_commands(table);
  deal_desk::register_commands(table);
  submissions::register_commands(table);
  files::register_commands(table);
}

}  // namespace vantrel::features
