/*
 * Wires the api layer into the shell and starts the restore of the previous session on the thread
 * pool. The version, credential store and hooks are set before the restore is submitted, so the
 * background task finds them in place. The window program reaches this through a setup task and
 * does not wait for it.
 */
#include "features/program.hpp"

#include <filesystem>
#include <future>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "api/client_errors.hpp"
#include "api/token_store.hpp"
#include "context/config.hpp"
#include "features/email_preview/service.hpp"
#include "features/phone/commands.hpp"
#include "shell/app_state.hpp"
#include "shell/local_encryption.hpp"
#include "shell/saves_in_flight.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::features {

void start_backend(shell::App& app, bool wait_for_restore) {
  const auto& identity = context::built_in_config().identity;
  api::set_app_version(identity.version);
  // The folder is copied out, and the state lock is released at the end of this statement rather
  // than held through the steps below.
  const std::filesystem::path data_folder = shell::lock_state(app).data_folder();
  api::open_platform_credential_store(data_folder, identity.identifier);
  shell::set_local_encryption_hook(api::apply_local_encryption);
  shell::set_local_encryption_refusal(api::local_encryption_refusal);
  shell::set_session_ended_elsewhere_hook(api::end_session_in_memory);
  shell::set_session_begun_elsewhere_hook(api::take_up_session_begun_elsewhere);
  shell::set_catch_up_with_the_folder_hook(api::take_up_the_folders_session);
  shell::set_end_of_saves_hook(api::end_tokens_kept_nowhere);
  api::install_panic_hook(app);
  // Shared with the task, because without a wait this function returns while the task may still
  // need the promise.
  auto restored = std::make_shared<std::promise<void>>();
  auto done = restored->get_future();
  app.pool().submit([&app, restored, wait_for_restore] {
    api::restore_session(app, wait_for_restore
                                  ? api::AccountAtStart::read_unless_another_program_holds_the_lock
                                  : api::AccountAtStart::read);
    restored->set_value();
  });
  if (wait_for_restore) done.wait();
}

void attach_services(shell::Desktop& desktop) {
  email_preview::attach(desktop);
  phone::attach(desktop);
  // Passing false keeps the setup step from blocking on the credential store.
  desktop.add_setup_task([](shell::App& app) { start_backend(app, false); });
  // The close does not wait for the keyring: a restore still waiting for it gives up.
  desktop.on_window_gone([](std::string_view label) {
    if (label == shell::kMainWindow) api::stop_waiting_for_secrets();
  });
}

}  // namespace vantrel::features
