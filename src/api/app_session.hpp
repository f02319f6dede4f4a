#pragma once

// The app-service session: the access token handed to every request and its refresh under one
// process-wide lock, the start of a session after a sign-in, its end at sign-out, and its restore
// at start-up. Session fields live in the shell's AppState, taken only for a read or an update.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/app_request.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "records/envelopes.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace vantrel::api {

inline constexpr std::string_view kSignedOut = "Signed out — sign in again.";
inline constexpr std::string_view kNoSession = "The service answered without a session — try again.";
inline constexpr std::string_view kLocalSession = "local-session";
// Taken off the service's expiry so a token is renewed before the service stops taking it.
inline constexpr int64_t kExpiryMargin = 300;

// Whole seconds since 1970 (0 before it).
int64_t unix_now();
// now - 300 + expires_in, held at the ends of the 64-bit range instead of wrapping round.
int64_t token_expiry(int64_t now, int64_t expires_in);

// POST v1/auth/refresh of `refresh_token`, without a bearer, sent once: the pair it hands out, which
// retires the token sent.
ApiResult<records::SessionPair> send_refresh(const std::string& base, const std::string& refresh_token);

// --- Access token ------------------------------------------------------------------------------

// The stored access token while it is before its expiry; no network.
std::optional<std::string> cached_app_access_token(shell::App& app);
// A usable access token, refreshed through v1/auth/refresh when the stored one has expired. Of any
// number of callers that find it expired at once, one refreshes and the others use its result. A page's
// request made in a session that has ended here since gets none: the failure is the sentence it is
// answered with (shell/request_session.hpp).
Result<std::string> app_access_token(shell::App& app);
// Whether a session is held: an access token, or a refresh token in memory or in the data folder.
// No network and no look at the base address, so a command can answer "signed out" before it asks
// whether the service is configured.
bool holds_app_session(shell::App& app);
// Stores a new session's tokens in memory and in app-refresh-token; gives its access token.
std::string store_app_tokens(shell::App& app, const records::SessionPair& pair);

inline constexpr std::string_view kReplacedSession =
    "Another program on this data folder signed in or out meanwhile — try again.";

// The session an exchange that rotates its tokens began from: this program's session epoch, and the
// session of session-secrets.json it is (nothing where none is known).
struct SessionOrigin {
  uint64_t epoch = 0;
  std::optional<std::string> session;
};
// Call holding the folder's lock (lock_session_tokens): the session this program holds, once the data
// folder is found to hold it still. The failure: kReplacedSession, or why the record could not be read.
Result<SessionOrigin> session_origin(shell::App& app);
// Whether the data folder holds the session `origin` names still (always, where it names none): a
// session another program began or ended there meanwhile is not this one, and its tokens are never
// written over. A record that cannot be read holds none.
bool folder_holds(const std::filesystem::path& folder, const SessionOrigin& origin);
// Keeps the pair an exchange begun from `origin` brought (a password change's), holding the lock: only
// while that session is still this program's and the folder's. Otherwise the pair is dropped (and ended
// at the platform), and no session is ended or taken on; the change itself was made all the same.
Result<void> store_changed_pair(shell::App& app, const records::SessionPair& pair, const SessionOrigin& origin);

// --- Start, end, restore -----------------------------------------------------------------------

struct SessionTokens {
  std::string access;
  std::string refresh;
};
// The tokens of a sign-in answer, or "The service answered without a session — try again."
Result<SessionTokens> parse_session_pair(const Json& answer);

// Forgets the earlier session, records the new one with the address it was signed in with (`email`) in
// one write of the folder's session record, stores the new tokens (as expired, so the first request
// refreshes), marks the session and loads the account in the background. Does not publish the snapshot.
// Without that record the sign-in is not kept, and the failure says so.
Result<void> start_app_session(shell::App& app, std::string access, std::string refresh, std::string email);

// Ends whatever session is held: in-flight loads discard their results, tokens leave memory and disk,
// the platform is told in the background, and the signed-out snapshot is published. The session always
// ends; the failure only says that the cleared state.json could not be written.
Result<void> end_session(shell::App& app);

// Ends the session this program holds once another program on the data folder (the runner) has ended
// it there: in memory as end_session does, secondary windows closed and the signed-out snapshot
// published, but nothing on disk, in the credential store or at the platform is touched: that program
// did it, and what is there now may already be a newer session's.
void end_session_in_memory(shell::App& app);

// Takes up the session another program on the data folder (the runner) has just begun there, in place
// of the one this program holds: that one ends in memory as end_session_in_memory ends it, who the new
// session is is taken from the folder's record with it, and its tokens are read from the folder as a
// start reads them, in the background.
void take_up_session_begun_elsewhere(shell::App& app);

// A request refused because the data folder holds another session than this program (another program
// signed in or out there, and this one was not told) takes that session up on its own thread, as a start
// reads it, and the window shows it. Work no page asked for then goes on (`then`) under the folder's
// session, or finds it signed out; a page's request, made in the session that ended, goes no further and
// is answered with the sentence of the account now shown. Never twice in one request: false, and `then`
// is not run, when this thread is taking one up already.
bool take_up_for_a_refused_request(shell::App& app, const std::function<void()>& then);

// Before a save of this program's own: when the data folder holds another session than this program
// does (another program began or ended one there, and this one was not told, or not yet), takes it up as
// take_up_session_begun_elsewhere does. A record that cannot be read tells nothing, and nothing changes.
void take_up_the_folders_session(shell::App& app);

// The command: ends the session, and answers the sentence of a state.json that could not be written.
// In the runner, the window on the same data folder is told, and ends its session too.
Result<void> sign_out(shell::App& app);

// How a restore reads the account of the session it found: at once, waiting for another program's
// exchange of the tokens as any request does; or, for a start whose command waits for the restore, only
// while no other program holds the folder's lock, so that the command answers at once with the session
// read and waits for that lock itself, once, if it needs the tokens.
enum class AccountAtStart { read, read_unless_another_program_holds_the_lock };

// Picks up the previous run's session from the data folder; run once at start-up as a background task.
// It reads the session without waiting for the folder's lock, and shows it.
void restore_session(shell::App& app, AccountAtStart account = AccountAtStart::read);

// Loads the signed-in app-service account (v1/me) into the state: the identity, the workspace name
// and the role, when the session is still the one it started under. Failures are logged; nothing is
// emitted. The session start and restore know it as load_app_account.
void load_app_workspace(shell::App& app);
inline constexpr void (&load_app_account)(shell::App&) = load_app_workspace;

// Records who is signed in ("{id}:{tenant}" or "app:{workspace}:{member}") and clears the previous
// user's local data when it changes, as long as the session epoch is still `epoch`. Takes the state
// lock itself, only for reads and updates: the caller must not hold it. The cache folder and the
// folder's session record (state.json, for a folder without one) are written outside the lock; the
// record under the folder's lock, and only while it holds this session.
void remember_identity(shell::App& app, uint64_t epoch, const std::string& identity);

// Held while identity files are written; the sign-out takes it before the state lock.
std::unique_lock<std::mutex> lock_identity_files();

// --- Hooks for the areas above -------------------------------------------------------------------

// Run when a session starts and when it ends: the phone area stops the native phone here.
void add_stop_phone_hook(std::function<void()> hook);
// Run when a session ends, after the tokens are taken: caches of other areas are discarded and
// secondary windows closed here. Never called with the state locked.
void add_session_end_hook(std::function<void(shell::App&)> hook);

namespace testing {
// The clock of token expiry; nullptr restores the system clock.
void set_clock(int64_t (*now)());
}  // namespace testing

}  // namespace vantrel::api
