/*
 * Fills the command table with sign-out, then passes it on for the client-error commands.
 */
#include "api/session_commands.hpp"

#include "api/app_session.hpp"
#include "api/client_errors.hpp"

namespace vantrel::api {

void register_session_commands(shell::CommandTable& table) {
  table.sync("sign_out", sign_out, {"app"});
  register_client_error_commands(table);
}

}  // namespace vantrel::api
