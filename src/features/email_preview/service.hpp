#pragma once

#include <chrono>

#include "features/email_preview/preview_store.hpp"
#include "shell/run.hpp"

namespace vantrel::features::email_preview {

// Gives the desktop its preview store: registered as shared state, served under the preview
// scheme to the windows that made each preview, purged of a window's previews when it is
// destroyed, and swept of expired ones every `sweep_period` from the set-up step on.
void attach(shell::Desktop& desktop, std::chrono::milliseconds sweep_period = kSweepPeriod);

}  // namespace vantrel::features::email_preview
