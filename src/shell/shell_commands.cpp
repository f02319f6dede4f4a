#include "shell/shell_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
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
  catch_up_with_the_folder(app);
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

// Set while a switch of local encryption moves the secrets; another change of the switch waits for it.
std::atomic<bool> encryption_switching{false};

// The switch waits on the credential store, so it runs on a worker; the setting changes, and the
// snapshot says so, once it ended.
void switch_encryption_later(App& app, std::filesystem::path data_folder, bool encrypt) {
  app.pool().submit([&app, data_folder = std::move(data_folder), encrypt] {
    const bool on = switch_local_encryption(data_folder, encrypt);
    {
      auto state = lock_state(app);
      state->settings.encrypt_local_data = on;
      (void)save_app_settings(state);
    }
    encryption_switching.store(false);
    emit_state(app);
  });
}

Result<void> update_settings(records::Settings settings, App& app) {
  bool stored_encryption = false;
  std::filesystem::path data_folder;
  {
    auto state = lock_state(app);
    stored_encryption = state->settings.encrypt_local_data;
    data_folder = state.data_folder();
  }
  std::optional<std::string> refused;
  if (settings.encrypt_local_data != stored_encryption) {
    const bool wanted = settings.encrypt_local_data;
    // Until the switch has moved the secrets, the setting stays what it was.
    settings.encrypt_local_data = stored_encryption;
    refused = local_encryption_refusal(data_folder, wanted);
    if (!refused && !encryption_switching.exchange(true)) switch_encryption_later(app, data_folder, wanted);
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
  catch_up_with_the_folder(app);
  {
    // Held across the write so the file and the copy in memory change together.
    auto state = lock_state(app);
    state->settings = settings;
    saved = save_app_settings(state);
  }
  emit_state(app);
  if (refused) return fail(std::move(*refused));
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
