#pragma once

// Whether the program's windows are kept out of screenshots and screen sharing. The flag is
// process-wide, true at start and never stored; the window host applies it to each window.

#include <functional>

#include "records/shell_records.hpp"
#include "shell/app.hpp"

namespace vantrel::shell {

bool screen_capture_protected();

// Applies the flag to every open window; set by the window host. Unset, nothing is applied.
using ScreenCaptureApplier = std::function<void(bool is_protected)>;
void set_screen_capture_applier(ScreenCaptureApplier applier);

// Stores the flag first, then applies it to every open window.
void set_screen_capture_protection(bool is_protected, App& app);

// The Linux desktop has no way to keep a window out of a capture, so `enforceable` is false there;
// `recorder` is never known.
records::ScreenCaptureShellState screen_capture_shell_state();

}  // namespace vantrel::shell
