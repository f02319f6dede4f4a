/*
 * Keeps one atomic process-wide flag and one replaceable callback: setting protection stores the
 * flag, then calls a copy of the callback, while the state record reads the flag alone and needs
 * no callback.
 */
#include "shell/screen_capture.hpp"

#include <atomic>
#include <mutex>

namespace vantrel::shell {

namespace {

std::atomic<bool> protected_flag{true};
std::mutex applier_mutex;  // guards the_applier
ScreenCaptureApplier the_applier;

}  // namespace

bool screen_capture_protected() {
  return protected_flag.load();
}

void set_screen_capture_applier(ScreenCaptureApplier applier) {
  std::lock_guard lock(applier_mutex);
  the_applier = std::move(applier);
}

void set_screen_capture_protection(bool is_protected, App&) {
  protected_flag.store(is_protected);
  ScreenCaptureApplier applier;
  {
    // Copied so that the applier runs without the lock and may replace itself.
    std::lock_guard lock(applier_mutex);
    applier = the_applier;
  }
  if (applier) applier(is_protected);
}

records::ScreenCaptureShellState screen_capture_shell_state() {
  return records::ScreenCaptureShellState{
      .enforceable = false, .is_protected = screen_capture_protected(), .recorder = std::nullopt};
}

}  // namespace vantrel::shell
