#pragma once

#include "shell/app.hpp"
#include "shell/run.hpp"

namespace vantrel::features {

// The backend's part of the setup step: the version the request headers carry, the panic report,
// the credential store (opened on first use) and the local-encryption hook, and the restore of the
// previous run's session as a background task. A headless run that must
// answer with the restored session waits for the restore.
void start_backend(shell::App& app, bool wait_for_restore);

// The services of the window program: the e-mail previews, the phone, the backend started by the setup
// step, and a close that waits for no answer of the credential store.
void attach_services(shell::Desktop& desktop);

}  // namespace vantrel::features
