#pragma once

#include "shell/app.hpp"

namespace vantrel::features {

// The backend's part of the setup step: the version the request headers carry, the panic report,
// the credential store (opened on first use) and the local-encryption hook, and the restore of the
// previous run's session as a background task. A headless run that must
// answer with the restored session waits for the restore.
void start_backend(shell::App& app, bool wait_for_restore);

}  // namespace vantrel::features
