#include "features/registry.hpp"

#include "features/account/commands.hpp"
#include "features/assistant/commands.hpp"
#include "features/conversations/commands.hpp"
#include "features/email_preview/commands.hpp"
#include "features/inboxes/commands.hpp"
#include "features/screen_capture/commands.hpp"
#include "features/threads/commands.hpp"
#include "shell/shell_commands.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::features {

void register_all_commands(shell::CommandTable& table) {
  shell::register_shell_commands(table);
  shell::register_window_commands(table);
  email_preview::register_commands(table);
  screen_capture::register_commands(table);
  account::register_commands(table);
  assistant::register_commands(table);
  conversations::register_commands(table);
  threads::register_commands(table);
  inboxes::register_commands(table);
}

}  // namespace vantrel::features
