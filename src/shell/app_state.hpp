#pragma once

// The one process-wide record of the user's session and the local preferences. It sits behind one
// mutex, taken only for the moment of a read or an update: never across a request, a wait, a
// window operation or an event emission.
//
//   {
//     auto state = lock_state(app);
//     state->busy = true;
//   }            // released here, before anything slow
//   emit_state(app);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"
#include "records/shell_records.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace vantrel::shell {

// The signed-in user of the CRM API.
struct SessionUser {
  int64_t id = 0;
  int64_t tenant_id = 0;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string tenant_name;
  std::string role;
  std::vector<std::string> roles;
  bool is_system_admin = false;
  bool is_owner = false;
  std::vector<std::string> permissions;
  bool onboarding_completed = false;
  friend bool operator==(const SessionUser&, const SessionUser&) = default;
};
VANTREL_RECORD(SessionUser, "SessionUser", field("id", &R::id), field("tenant_id", &R::tenant_id),
               field("email", &R::email), field("first_name", &R::first_name),
               field("last_name", &R::last_name), field("tenant_name", &R::tenant_name),
               field("role", &R::role), field("roles", &R::roles),
               field("is_system_admin", &R::is_system_admin), field("is_owner", &R::is_owner),
               field("permissions", &R::permissions), field("onboarding_completed", &R::onboarding_completed))

// Values remembered across restarts. Who the session is (`email`, `lastIdentity`) and what belongs to
// that account (`chatdbCursor`, `receiptWatermarks`) are held here as the folder's session record says
// (SessionAccount); state.json keeps the rest, and the account only as an earlier build wrote it there.
struct StateFile {
  std::string email;
  int64_t chatdb_cursor = 0;
  bool setup_done = false;
  std::string last_identity;
  std::string rail_id;
  std::vector<records::ReceiptWatermark> receipt_watermarks;
  double ui_zoom = 1.0;
  friend bool operator==(const StateFile&, const StateFile&) = default;
};
VANTREL_RECORD(StateFile, "StateFile", field("email", &R::email).or_default(),
               field("chatdbCursor", &R::chatdb_cursor).or_default(),
               field("setupDone", &R::setup_done).or_default(),
               field("lastIdentity", &R::last_identity).or_default(),
               field("railID", &R::rail_id).or_default(),
               field("receiptWatermarks", &R::receipt_watermarks).or_default(),
               field("uiZoom", &R::ui_zoom).or_default(1.0))

// Who the data folder's session is: the address it was signed in with, the identity it was read as, and
// what the program remembers of that account. It lives in the folder's session record beside the
// session it is of, and both are replaced in one step: what a window shows, what a save writes and what a
// start reads come from there, never from one program's memory.
struct SessionAccount {
  std::string email;
  std::string identity;
  int64_t chatdb_cursor = 0;
  std::vector<records::ReceiptWatermark> receipt_watermarks;
  friend bool operator==(const SessionAccount&, const SessionAccount&) = default;
};
// The account as the remembered values hold it, and the remembered values as the account says.
SessionAccount account_of(const StateFile& remembered);
void take_account(StateFile& remembered, SessionAccount account);

// The signed-in member of the app service.
struct AppIdentity {
  int64_t workspace_id = 0;
  int64_t member_id = 0;
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

// The payload of `tw:state` and the answer of get_state: twelve keys, always in this order.
struct StateSnapshot {
  bool signed_in = false;
  std::optional<std::string> session_kind;
  bool setup_done = true;
  std::optional<SessionUser> user;
  std::optional<std::string> app_workspace_name;
  std::optional<std::string> app_role;
  std::optional<std::string> phone_scope;
  std::string email;
  records::Settings settings;
  Json engine;  // always null
  std::optional<std::string> auth_error;
  bool busy = false;
};
VANTREL_RECORD(StateSnapshot, "StateSnapshot", field("signedIn", &R::signed_in),
               field("sessionKind", &R::session_kind), field("setupDone", &R::setup_done),
               field("user", &R::user), field("appWorkspaceName", &R::app_workspace_name),
               field("appRole", &R::app_role), field("phoneScope", &R::phone_scope),
               field("email", &R::email), field("settings", &R::settings), field("engine", &R::engine),
               field("authError", &R::auth_error), field("busy", &R::busy))

// Everything the lock guards.
struct SessionFields {
  records::Settings settings;
  StateFile remembered;
  // Present exactly while a session is signed in ("local-session" for an app-service session).
  std::optional<std::string> device_token;
  // The text of the last failed sign-in.
  std::optional<std::string> sign_in_error;
  // The browser sign-in page that waits for its hand-back.
  std::optional<std::string> pending_browser_sign_in;
  std::optional<std::string> crm_access_token;
  std::optional<std::string> crm_refresh_token;
  std::optional<std::string> app_access_token;
  // Unix seconds; the app access token counts as valid while the clock is before it.
  int64_t app_token_expiry = 0;
  std::optional<std::string> app_refresh_token;
  std::optional<AppIdentity> app_identity;
  std::optional<SessionUser> crm_user;
  std::optional<std::string> app_workspace_name;
  std::optional<std::string> app_role;
  // Raised by every session start and end; a background load stores its result only when the
  // epoch it started under is still current.
  uint64_t session_epoch = 0;
  // The session named in session-secrets.json that the session held here is: a save of its tokens
  // first checks that the data folder still holds it. Nothing while none is known.
  std::optional<std::string> stored_session;
  // A sign-in is in progress.
  bool busy = false;
};

class AppState;

// Exclusive access to the session fields until it goes out of scope.
class StateLock {
 public:
  SessionFields* operator->() const { return fields_; }
  SessionFields& operator*() const { return *fields_; }
  // The data folder never changes, so it is also readable through the lock.
  const std::filesystem::path& data_folder() const;
  // Why settings.json and state.json could not be read at start, if they could not; fixed at
  // start-up too.
  const std::optional<std::string>& settings_file_unread() const;
  const std::optional<std::string>& state_file_unread() const;

 private:
  friend class AppState;
  StateLock(std::unique_lock<std::mutex> lock, SessionFields* fields, const AppState* state)
      : lock_(std::move(lock)), fields_(fields), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  SessionFields* fields_;
  const AppState* state_;
};

class AppState {
 public:
  // A state with the settings of settings.json and the values of state.json in `data_folder`,
  // every session field empty. Sets the process-wide local-encryption switch from the settings, or
  // leaves it unknown when settings.json could not be read.
  static std::unique_ptr<AppState> load(std::filesystem::path data_folder);

  AppState(std::filesystem::path data_folder, records::Settings settings, StateFile remembered);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  StateLock lock();

  // Fixed at start-up; read without the lock.
  const std::filesystem::path& data_folder() const { return data_folder_; }
  // The system's text when the file was there at start but could not be read. The run then goes
  // on with the defaults, acts on none of them and never writes them over the file, which keeps
  // what the next run reads.
  const std::optional<std::string>& settings_file_unread() const { return settings_file_unread_; }
  const std::optional<std::string>& state_file_unread() const { return state_file_unread_; }

 private:
  const std::filesystem::path data_folder_;
  std::optional<std::string> settings_file_unread_;
  std::optional<std::string> state_file_unread_;
  std::mutex mutex_;  // guards fields_
  SessionFields fields_;
};

inline const std::filesystem::path& StateLock::data_folder() const {
  return state_->data_folder();
}

inline const std::optional<std::string>& StateLock::settings_file_unread() const {
  return state_->settings_file_unread();
}

inline const std::optional<std::string>& StateLock::state_file_unread() const {
  return state_->state_file_unread();
}

// The managed AppState, locked. A program that never registered it has a fault: this aborts.
StateLock lock_state(App& app);

// The snapshot of the locked state.
StateSnapshot state_snapshot(const StateLock& state);

// Builds the snapshot under the lock, releases it, and sends `tw:state` to every window. The caller
// must not hold the lock.
void emit_state(App& app);

// Writes the remembered values to state.json (the caller holds the lock), all but the account: that is
// the folder's session record's, and state.json keeps it as it holds it (SessionAccount). A failure is
// logged and returned with the system's text, for the caller to say that the change was not saved. A
// state.json that could not be read at start is not written: that is the failure then. Call
// catch_up_with_the_folder first, without the lock, so that the window shows the folder's session.
Result<void> save_app_state(const StateLock& state);
// The same with the account as this program holds it: only for a folder that has no session record
// yet (an earlier build's), where state.json is where the account stays until one is written.
Result<void> save_app_state_of_an_unrecorded_folder(const StateLock& state);
// The same for the settings and settings.json.
Result<void> save_app_settings(const StateLock& state);

// --- Hooks for the areas above the shell ---------------------------------------------------------

// The phone scope of the session; set by the phone area at start-up. It runs with the state locked
// and must not take the lock again. While unset, every snapshot carries a null phone scope.
using PhoneScopeHook = std::function<Result<std::string>(const SessionFields&)>;
void set_phone_scope_hook(PhoneScopeHook hook);

// Stops the sending engine; set by the session area. Unset, nothing runs.
using StopEngineHook = std::function<void()>;
void set_stop_engine_hook(StopEngineHook hook);
// Runs the hook, if any.
void stop_engine();

// Ends the session this program holds in memory once another program on its data folder has ended it
// there; set by the session area. Unset, nothing runs.
using SessionEndedHook = std::function<void(App&)>;
void set_session_ended_elsewhere_hook(SessionEndedHook hook);
// Runs the hook, if any, on the calling thread.
void session_ended_elsewhere(App& app);

// Takes up, in place of the session this program holds, the one another program on its data folder
// has just begun there (a sign-in); set by the session area. Unset, nothing runs.
using SessionBegunHook = std::function<void(App&)>;
void set_session_begun_elsewhere_hook(SessionBegunHook hook);
// Runs the hook, if any, on the calling thread.
void session_begun_elsewhere(App& app);

// Takes up the session another program on the data folder began there, or ends the one it ended,
// when this program holds another in memory, told or not; set by the session area. Unset, nothing runs.
using SessionCatchUpHook = std::function<void(App&)>;
void set_catch_up_with_the_folder_hook(SessionCatchUpHook hook);
// Runs the hook, if any, on the calling thread: before a save of this program's own, without the lock.
void catch_up_with_the_folder(App& app);

}  // namespace vantrel::shell

namespace vantrel::shell::binding {
template <>
struct StateWord<AppState> {
  static std::string get() { return "shared state `AppState`"; }
};
}  // namespace vantrel::shell::binding
