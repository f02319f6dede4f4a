#include "features/registry.hpp"

#include "api/session_commands.hpp"
#include "features/account/commands.hpp"
#include "shell/shell_commands.hpp"

namespace vantrel::features {

void register_all_commands(shell::CommandTable& table) {
  shell::register_shell_commands(table);
  api::register_session_commands(table);
  account::register_account_commands(table);
}

}  // namespace vantrel::features
