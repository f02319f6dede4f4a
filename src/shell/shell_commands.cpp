#include "shell/shell_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "context/endpoints.hpp"
#include "records/shell_records.hpp"
#include "shell/app_state.hpp"
#include "shell/diagnostics.hpp"
#include "shell/links.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"
#include "shell/screen_capture.hpp"
#include "shell/settings_files.hpp"
#include "shell/zoom.hpp"

namespace vantrel::shell {

namespace {

constexpr uint32_t kLeastPollSeconds = 15;
constexpr uint32_t kLeastSendGapSeconds = 5;

std::string get_crm_url() {
  return context::crm_url();
}
std::string get_portal_url() {
  return context::portal_url();
}

StateSnapshot get_state(AppState& state) {
  return state_snapshot(state.lock());
}

Result<void> finish_setup(App& app) {
  Result<void> saved;
  {
    auto state = lock_state(app);
    state->remembered.setup_done = true;
    saved = save_app_state(state);
  }
  emit_state(app);
  if (!saved) return fail(unsaved_sentence("Setup is finished for now", kStateFile, saved.error()));
  return {};
}

void set_sending(bool running, App& app) {
  if (!running) stop_engine();
  emit_state(app);
}

Result<void> update_settings(records::Settings settings, App& app) {
  bool stored_encryption = false;
  std::filesystem::path data_folder;
  {
    auto state = lock_state(app);
    stored_encryption = state->settings.encrypt_local_data;
    data_folder = state.data_folder();
  }
  if (settings.encrypt_local_data != stored_encryption) {
    // What the switch ended at: "on" only when the credential store took the token.
    settings.encrypt_local_data = switch_local_encryption(data_folder, settings.encrypt_local_data);
  }

  bool stored_launch = false;
  {
    auto state = lock_state(app);
    stored_launch = state->settings.launch_at_login;
  }
  if (settings.launch_at_login != stored_launch) {
    if (auto synced = sync_launch_at_login(app, settings.launch_at_login); !synced) {
      log::warn(fmt::format("launch at login: {}", synced.error().message));
    }
  }

  settings.poll_seconds = std::max(settings.poll_seconds, kLeastPollSeconds);
  settings.send_gap_seconds = std::max(settings.send_gap_seconds, kLeastSendGapSeconds);
  Result<void> saved;
  {
    // Held across the write so the file and the copy in memory change together.
    auto state = lock_state(app);
    state->settings = settings;
    saved = save_app_settings(state);
  }
  emit_state(app);
  if (!saved) return fail(unsaved_sentence("Your settings apply now", kSettingsFile, saved.error()));
  return {};
}

// The interface's row cache is kept by the interface itself; these two only answer.
void cache_write(std::string, std::string, AppState&) {}
void cache_read(std::string, AppState&) {}

// Masked and written on the log's own thread: the call comes on the thread that runs the windows, and
// a page's line may be megabytes long.
void log_lines(std::vector<log::RendererLine> lines) {
  log::queue_renderer_lines(std::move(lines));
}

}  // namespace

void register_shell_commands(CommandTable& t) {
  t.sync("get_crm_url", get_crm_url, {});
  t.sync("get_portal_url", get_portal_url, {});

  t.sync("get_state", get_state, {"state"});
  t.sync("finish_setup", finish_setup, {"app"});
  t.sync("set_sending", set_sending, {"running", "app"});
  t.sync("update_settings", update_settings, {"settings", "app"});
  t.sync("cache_write", cache_write, {"name", "json", "state"});
  t.sync("cache_read", cache_read, {"name", "state"});

  t.sync("step_ui_zoom", step_ui_zoom, {"step", "app"});
  t.sync("ui_zoom", ui_zoom, {"state"});
  t.sync("broadcast_app_event", broadcast_app_event, {"name", "payload", "app"});

  t.sync("log_lines", log_lines, {"lines"});
  t.sync("export_diagnostics", export_diagnostics, {"app", "client"});

  t.sync("app_api_origin", app_api_origin, {});
  t.async("open_external", open_external, {"url"});
  t.async("crm_entity_search", crm_entity_search, {"q", "types", "limit"});
  t.sync("open_full_disk_access", open_full_disk_access, {"app"});

  t.sync("set_screen_capture_protection", set_screen_capture_protection, {"protected", "app"});
  t.sync("screen_capture_shell_state", screen_capture_shell_state, {});
}

}  // namespace vantrel::shell
