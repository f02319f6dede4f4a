/*
 * Keeps the session and the preferences behind one mutex and carries them to the pages and to two
 * files on disk. load notes for each file why it could not be read, and the save functions later
 * turn that note into a refusal to write. After a change, emit_state copies a snapshot under the
 * lock and sends it once the lock is released. The hooks have a mutex of their own and let other
 * areas plug in behaviour that this code only triggers.
 */
#include "shell/app_state.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "core/json/reader.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"
#include "shell/settings_files.hpp"

namespace vantrel::shell {

namespace {

// The hooks are set once at start-up and read from any thread afterwards.
std::mutex hooks_mutex;  // guards the hooks below
// An empty hook means none is installed. Whoever takes one out with current tests it first, since
// calling an empty std::function throws.
PhoneScopeHook phone_scope_hook;
StopEngineHook stop_engine_hook;
SessionEndedHook session_ended_hook;
SessionBegunHook session_begun_hook;
SessionCatchUpHook catch_up_hook;

// The hook as it is now, taken out under the mutex so that it runs without it.
template <class Hook>
Hook current(const Hook& hook) {
  // The parameter refers to the shared hook itself, so the copy is made by the return, while the
  // guard still holds the mutex.
  std::lock_guard lock(hooks_mutex);
  return hook;
}

template <class Hook>
void install(Hook& hook, Hook with) {
  std::lock_guard lock(hooks_mutex);
  hook = std::move(with);
}

// state_snapshot calls this with the state locked, so hooks_mutex is taken inside the state mutex.
// Code holding hooks_mutex must therefore not ask for the state lock, or the two orders could
// deadlock.
Result<std::string> phone_scope(const SessionFields& fields) {
  const PhoneScopeHook hook = current(phone_scope_hook);
  if (!hook) return fail("The phone is not available in this build.");
  return hook(fields);
}

}  // namespace

AppState::AppState(std::filesystem::path data_folder, records::Settings settings, StateFile remembered)
    : data_folder_(std::move(data_folder)) {
  fields_.settings = std::move(settings);
  fields_.remembered = std::move(remembered);
}

std::unique_ptr<AppState> AppState::load(std::filesystem::path data_folder) {
  records::Settings settings;
  std::optional<std::string> settings_unread;
  if (auto read = load_settings(data_folder)) {
    settings = std::move(*read);
  } else {
    settings_unread = std::move(read.error().message);
  }
  StateFile remembered;
  std::optional<std::string> unread;
  if (auto read = load_state_file(data_folder)) {
    remembered = std::move(*read);
  } else {
    // Logged first, because the next line moves the message away.
    log::warn(fmt::format("state.json could not be read, using defaults for this run: {}", read.error().message));
    unread = std::move(read.error().message);
  }
  // Off is only the default: where the secrets are kept is not known from it.
  if (settings_unread) {
    set_local_encryption_unknown();
  } else {
    set_local_encryption(settings.encrypt_local_data);
  }
  // The two reasons are filled in before the state is handed out. Later they are read without the
  // lock, so they must not change after this point.
  auto state = std::make_unique<AppState>(std::move(data_folder), std::move(settings), std::move(remembered));
  state->settings_file_unread_ = std::move(settings_unread);
  state->state_file_unread_ = std::move(unread);
  return state;
}

// The mutex stays held for as long as the returned StateLock lives. It is not recursive: a thread
// that already has a StateLock must not ask for a second one.
StateLock AppState::lock() {
  return StateLock(std::unique_lock(mutex_), &fields_, this);
}

StateLock lock_state(App& app) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) {
    std::fputs("the session state was used before it was registered\n", stderr);
    std::abort();
  }
  return state->lock();
}

StateSnapshot state_snapshot(const StateLock& state) {
  const SessionFields& f = *state;
  StateSnapshot s;
  s.signed_in = f.device_token.has_value();
  if (s.signed_in) {
    // Either CRM token is enough, so a session left with only its refresh token still counts as
    // "crm". Signed out, the kind stays null.
    s.session_kind = (f.crm_access_token || f.crm_refresh_token) ? "crm" : "app";
  }
  s.setup_done = true;
  s.user = f.crm_user;
  s.app_workspace_name = f.app_workspace_name;
  s.app_role = f.app_role;
  // A refusal from the hook is dropped, and the scope is null just as it is with no hook.
  if (auto scope = phone_scope(f)) s.phone_scope = std::move(*scope);
  s.email = f.remembered.email;
  s.settings = f.settings;
  s.engine = nullptr;
  s.auth_error = f.sign_in_error;
  s.busy = f.busy;
  return s;
}

void emit_state(App& app) {
  // Declared outside the block so that the copy outlives the lock; a sink that asks for the state
  // would otherwise block on this very thread.
  StateSnapshot snapshot;
  {
    auto state = lock_state(app);
    snapshot = state_snapshot(state);
  }
  // Sent as the record's own text so the keys keep their declared order.
  app.emit_text({}, "tw:state", records::to_text(snapshot));
}

namespace {

// Both public saves end here and differ only in the account argument. Taking the StateLock keeps
// the remembered values from changing while they are written.
Result<void> save_state(const StateLock& state, StateAccount account) {
  auto saved = state.state_file_unread()
                   ? Result<void>(std::unexpected(kept_as_it_was(*state.state_file_unread())))
                   : save_state_file(state.data_folder(), state->remembered, account);
  if (!saved) log::error(fmt::format("could not write state.json: {}", saved.error().message));
  return saved;
}

}  // namespace

Result<void> save_app_state(const StateLock& state) {
  return save_state(state, StateAccount::as_the_file_holds);
}

Result<void> save_app_state_of_an_unrecorded_folder(const StateLock& state) {
  return save_state(state, StateAccount::as_given);
}

// The values are matched by position, and the first two are both strings: swapping them would
// still compile. A member added to SessionAccount needs a place here and in take_account.
SessionAccount account_of(const StateFile& remembered) {
  return SessionAccount{remembered.email, remembered.last_identity, remembered.chatdb_cursor,
                        remembered.receipt_watermarks};
}

// Replaces only the account's four values; the rail id, the zoom and the setup flag stay as they
// were.
void take_account(StateFile& remembered, SessionAccount account) {
  remembered.email = std::move(account.email);
  remembered.last_identity = std::move(account.identity);
  remembered.chatdb_cursor = account.chatdb_cursor;
  remembered.receipt_watermarks = std::move(account.receipt_watermarks);
}

// Looks only at the note on settings.json: an unread state.json does not stop the settings from
// being saved.
Result<void> save_app_settings(const StateLock& state) {
  auto saved = state.settings_file_unread()
                   ? Result<void>(std::unexpected(kept_as_it_was(*state.settings_file_unread())))
                   : save_settings(state.data_folder(), state->settings);
  if (!saved) log::error(fmt::format("could not write settings.json: {}", saved.error().message));
  return saved;
}

void set_phone_scope_hook(PhoneScopeHook hook) {
  install(phone_scope_hook, std::move(hook));
}

void set_stop_engine_hook(StopEngineHook hook) {
  install(stop_engine_hook, std::move(hook));
}

// The local copy keeps the hook alive until it returns, even if another one is installed
// meanwhile.
void stop_engine() {
  if (const StopEngineHook hook = current(stop_engine_hook)) hook();
}

void set_session_ended_elsewhere_hook(SessionEndedHook hook) {
  install(session_ended_hook, std::move(hook));
}

void session_ended_elsewhere(App& app) {
  if (const SessionEndedHook hook = current(session_ended_hook)) hook(app);
}

void set_session_begun_elsewhere_hook(SessionBegunHook hook) {
  install(session_begun_hook, std::move(hook));
}

void session_begun_elsewhere(App& app) {
  if (const SessionBegunHook hook = current(session_begun_hook)) hook(app);
}

void set_catch_up_with_the_folder_hook(SessionCatchUpHook hook) {
  install(catch_up_hook, std::move(hook));
}

// The hook gets the App and can lock the state through it, so a caller still holding a StateLock
// could block itself here.
void catch_up_with_the_folder(App& app) {
  if (const SessionCatchUpHook hook = current(catch_up_hook)) hook(app);
}

}  // namespace vantrel::shell
