#pragma once

// The session's secrets at rest: small token files in the data folder and, while local encryption
// is on, entries of the credential store. Built in api/secrets/, a file each: the token files, the
// store and its thread, the entries, the record of where they are, the session's view and the moves.
// None of these functions locks the session state; callers copy the data folder under the lock and do
// the file and credential work after releasing it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/credential_store.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app_state.hpp"
#include "shell/data_folder.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::api {

// The files are named with the rest of the data folder's.
using shell::kAppRefreshTokenFile;
using shell::kAppRenewalLockFile;
using shell::kCacheFolder;
using shell::kCacheKeyFile;
using shell::kCrmRefreshTokenFile;
using shell::kCrmRenewalLockFile;
using shell::kDeviceTokenFile;
using shell::kKeptTokenLink;
using shell::kKeychainReclaimedFile;
using shell::kKeychainSweptFile;
using shell::kSecretsRecordedFile;
using shell::kSessionSecretsFile;

inline constexpr std::string_view kCrmRefreshTokenEntry = "crm-refresh-token";
inline constexpr std::string_view kRowCacheKeyEntry = "row-cache-key";

inline constexpr std::string_view kKeychainReleaseOnly = "keychain is release-only";

// --- Token files ----------------------------------------------------------------------------------

// The file's text trimmed of Unicode white space; nothing when it is missing, not UTF-8 or blank.
// The failure is the system's text when the file is there but could not be read: a session is never
// taken for over on the strength of a file that was not read.
Result<std::optional<std::string>> read_token_file_checked(const std::filesystem::path& path);
// The same with a file that could not be read counted as absent, where nothing is lost by that.
std::optional<std::string> read_token_file(const std::filesystem::path& path);
// Creates the data folder (owner-only) when missing and replaces the file, owner-only, through a
// temporary file renamed over it. The failure is the system's text. `locked`: as write_file_atomically's.
Result<void> write_token_file(const std::filesystem::path& data_folder, const std::filesystem::path& path,
                              std::string_view text, platform::UniqueFd* locked = nullptr);
Result<void> write_crm_refresh_token(const std::filesystem::path& data_folder, std::string_view token);
// These ignore every error, a missing file or folder included.
void remove_app_refresh_token(const std::filesystem::path& data_folder);
void remove_device_token(const std::filesystem::path& data_folder);
void remove_crm_refresh_token(const std::filesystem::path& data_folder);
// The session's token files (app-refresh-token, device-token, refresh-token) still in the folder, or
// that could not be looked at: after a sign-out, what it could not delete.
std::vector<std::string_view> token_files_left(const std::filesystem::path& data_folder);
void remove_cache_dir(const std::filesystem::path& data_folder);

// --- The credential store -------------------------------------------------------------------------

// The store every keychain_* call uses. Start-up opens the platform's store; tests put a
// MemoryCredentialStore here, which plays the keyring (a FileCredentialStore plays the owner-only files
// that stand in when no keyring answers). Until one is set, every entry fails to open.
void set_credential_store(std::shared_ptr<platform::CredentialStore> store);
// Opens the Secret Service, or the owner-only file store with one warning in the log, for the
// entries of `service` (the application identifier).
void open_platform_credential_store(const std::filesystem::path& data_folder, std::string_view service);

// The store, or the failure that stands for "no entry can be opened".
Result<std::shared_ptr<platform::CredentialStore>> keychain_entry(std::string_view name);
// Nothing while local encryption is off or the store holds no such entry. A store that could not be
// opened, or an entry it could not read, is the failure "the credential entry {name} could not be
// read: {why}": what was not read may be there, and nothing is to be deleted on its strength.
Result<std::optional<std::string>> keychain_read(std::string_view name);
// "keychain is release-only" while local encryption is off, else the store's failure.
Result<void> keychain_write(std::string_view name, std::string_view secret);
// A failure other than a missing entry is logged.
void keychain_delete(std::string_view name);
// Whether the store may hold the entry, local encryption on or off: false only when the store could
// be opened and said it holds none.
bool keychain_may_hold(std::string_view name);
// Reads the entry, then deletes it; the text read is given whether or not the deletion worked. An
// entry that could not be read is kept, and the failure is keychain_read's.
Result<std::optional<std::string>> keychain_take(std::string_view name);

// --- Where the session's secrets are ---------------------------------------------------------------
//
// The data folder's session-secrets.json (owner-only, written whole), the folder's session record,
// records the session its secrets belong to and who that session is (shell::SessionAccount), where its
// CRM refresh token is, and the credential entries of ended sessions still to delete. It is written
// before a secret moves, so a run that cannot reach the store named there knows it cannot tell, and
// never takes an ended session's entry for the current one. A folder an earlier build wrote has none
// until its session is first restored. Data folders may share one keyring: an entry this build writes is
// named after its session ("crm-refresh-token.{session}"), and the one name an earlier build gave every
// folder's entry is read only for a folder whose record or settings say it is its own, and moved once into
// the session's own entry.
//
// Every credential-store call these make runs on one thread of its own, one after another; the
// functions that answer wait for it, so they belong on a worker, never on the windows' thread.

// The session the folder's record names, and who it is: nothing for the account where the record names
// none (a record of an earlier build, or no record: the session is then empty).
struct FolderSession {
  std::string session;
  std::optional<shell::SessionAccount> account;
};
// The failure is the record's.
Result<FolderSession> read_folder_session(const std::filesystem::path& data_folder);

// A sign-in or sign-out ends the session the folder holds: a new session id is recorded, in the same
// write as who it is, the CRM refresh token's file is deleted and its entries are listed as ended. No
// store call is made. A sign-in (`signed_in_as`, its address) keeps what the program remembers of the
// account before it, for the identity read next to compare with; a sign-out keeps only the address.
// `unrecorded` is the account to go on from where the record names none. The session recorded, or the
// system's text when the record could not be written. The record is replaced only from the state it was
// read in, whichever program changes it meanwhile: given the session being ended (`ending`, empty for a
// folder without a record), a folder that holds another now (a sign-in came first) is left as it is,
// and the failure is kAnotherSessionNow. `while_held` runs once the record is written or could not be,
// before any other program may change it: the file work that goes with the record's change.
Result<FolderSession> end_stored_session(const std::filesystem::path& data_folder,
                                         const std::optional<std::string>& signed_in_as = std::nullopt,
                                         const shell::SessionAccount& unrecorded = {},
                                         const std::optional<std::string>& ending = std::nullopt,
                                         const std::function<void()>& while_held = {});
inline constexpr std::string_view kAnotherSessionNow = "the data folder holds another session now";
// Runs `then` in the record's turn while the folder's record names `session` (empty: a folder without
// one): the file work of a session, such as a renewed token's write, that must never land after its end,
// which a sign-in or sign-out, here or in another program, makes in a turn of its own. Whether it ran;
// the failure is the record's.
Result<bool> while_folder_holds(const std::filesystem::path& data_folder, std::string_view session,
                                const std::function<void()>& then);
// Records `account` as who the folder's session `session` is, while the folder holds it; nothing where
// the folder has no record, nor for an account without an address where the record names none yet. Call holding the folder's lock. Whether it was written; the failure is the
// record's, or the system's text.
Result<bool> record_session_account(const std::filesystem::path& data_folder, std::string_view session,
                                    const shell::SessionAccount& account);
// Hands the deletion of the ended sessions' entries to the store's thread (which opens the store first)
// and returns at once. An entry whose store is not reached or refuses stays listed, and the log says
// so; a later run tries again.
void clear_ended_entries(const std::filesystem::path& data_folder);
// Waits until the credential-store work handed off so far has run: the runner, before it ends.
void wait_for_secrets_work();
// The window program is closing: a restore waiting for an answer of the store stops waiting (and takes
// the session for unread), so the close never waits on the keyring for it. A renewed token being kept
// is still waited for: the close waits for that keep, within its bound.
void stop_waiting_for_secrets();

// The CRM refresh token of the session the folder holds, for the restore: nothing when it has none. The
// failure says why it cannot tell: the record, a file or an entry could not be read, or the store that
// holds the token (the keyring) was not reached. A folder without a record is read as an earlier build
// left it (reclaim_crm_refresh_token), and adopt_stored_session records where its token was found.
struct StoredCrmToken {
  std::optional<std::string> token;
  // Set when the folder had no record: call adopt_stored_session once the session is taken on.
  bool unrecorded = false;
  std::optional<std::string> place;  // where an unrecorded token was found
};
Result<StoredCrmToken> stored_crm_refresh_token(const std::filesystem::path& data_folder);
// Records a session an earlier build left as this folder's, who it is (`account`, as state.json held it)
// included, unless a record appeared meanwhile. The session recorded; nothing where none was.
std::optional<std::string> adopt_stored_session(const std::filesystem::path& data_folder,
                                                const StoredCrmToken& found,
                                                const shell::SessionAccount& account);
// Keeps a renewed CRM refresh token where the record says the session's token is (else where the
// switch says). Waits for the store's thread, a close or not.
Result<void> keep_crm_refresh_token(const std::filesystem::path& data_folder, std::string_view token);

// Why the encryption switch cannot go to `encrypt` now, known without a store call: switching on
// needs the keyring to have answered; switching off needs the keyring that holds the token.
std::optional<std::string> local_encryption_refusal(const std::filesystem::path& data_folder, bool encrypt);

// --- The folder's one lock over the session's tokens ---------------------------------------------
//
// The platform retires a refresh token as it hands out the next. Every exchange that rotates, replaces
// or ends the session's tokens (a renewal of either session, a sign-in, a password change, a sign-out,
// the encryption switch, the one-time moves) holds it, across the programs on the data folder and the
// threads of each, from its request until its answer is kept; the next reads the tokens again once it
// holds it. It is both lock files of the folder (kAppRenewalLockFile, then kCrmRenewalLockFile), so a
// renewal of an earlier build, which takes one of them, waits for it too and is waited for.

// Longer than a renewal's request and its keep (the keyring's bound, then the owner-only files) take.
inline constexpr std::chrono::seconds kSessionLockWaitBound{60};

namespace testing {
// The bound of the program's wait for the lock from now on: a test that stages a holder that never lets
// go waits for a moment only. kSessionLockWaitBound sets it back.
void set_session_lock_wait_bound(std::chrono::seconds bound);
}  // namespace testing

// Held until destroyed. A thread that holds it may take it again (a password change whose request
// renews the access token first); the outermost hold lets it go.
class SessionLock {
 public:
  SessionLock() = default;
  SessionLock(SessionLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  SessionLock& operator=(SessionLock&& other) noexcept;
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  friend Result<SessionLock> lock_session_tokens(const std::filesystem::path&, bool, bool (*)());
  explicit SessionLock(bool held) : held_(held) {}
  bool held_ = false;
};

// Takes the lock. A program waits once, within kSessionLockWaitBound, however many of its calls wait
// meanwhile: they all share the one wait, and its log line. Without `wait`, only a lock free now is
// taken (the windows' thread never waits for it); with `stop_waiting`, a wait also ends once it says so.
// Anything but a regular file of the user's at a lock file's path (a folder, a link, another owner's
// file) is set aside first, never followed. The failure is a sentence: "another program has been
// changing the session's tokens for over 60 s", with the program that holds the lock (its name and
// process number, and whether it is stopped) and what to do, as far as this program can see it; or why
// a lock file could not be made.
Result<SessionLock> lock_session_tokens(const std::filesystem::path& data_folder, bool wait = true,
                                        bool (*stop_waiting)() = nullptr);

// Whether a thread of this program holds the lock now: a lock not taken at once is then held by this
// program's own exchange, not another program's.
bool session_tokens_locked_here();

// The session the folder holds now, as session-secrets.json names it; empty for a folder without one.
// The failure is the record's.
Result<std::string> folder_session(const std::filesystem::path& data_folder);

// --- Renewed tokens the data folder did not take ----------------------------------------------------

enum class RenewedSession { app, crm };

// How one more try to keep a renewed token went; `dropped` when the session it belongs to has ended.
enum class KeepOutcome { kept, not_yet, dropped };

// The renewed token of the folder's session `session` that a program could not save in the data folder
// yet: this run's own, or one another program kept, wherever the data folder says it is. Call holding
// the lock.
std::optional<std::string> unsaved_token(const std::filesystem::path& data_folder, std::string_view session,
                                         RenewedSession which);

// A renewed token its store did not take (a full disk) is not given up: it is kept in the runtime folder
// of this program's user, with a link in the data folder saying where (kKeptTokenLink), so that every
// later program on the data folder finds it whatever its own environment, and `keep` is tried again
// every second while the run lasts, the lock taken for each try and let go between them. The program's
// end waits for it. A try finds the token dropped once another program took it up (renewed from it, or
// ended it with a sign-out), or once its session is over (the folder holds another, or `keep` says so):
// then `end` ends it at the platform, and the program's end waits for that too. The kept copy is gone
// before either is said. Call holding the lock. `what` names the token in the log.
void keep_trying(const std::filesystem::path& data_folder, std::string session, RenewedSession which,
                 std::string token, std::string what, std::function<KeepOutcome()> keep,
                 std::function<void()> end);

// A token saved in the data folder, or ended with its session: the copies kept of the one it replaced
// go, wherever they are kept. Call holding the lock.
void forget_unsaved(const std::filesystem::path& data_folder, std::string_view session, RenewedSession which);

// Ends the tries of keep_trying, waiting for one under way: the program ends, and takes down what they
// write for. The tokens not saved stay where they are kept. Call before unsaved_tokens at the end.
void stop_saving_again();

// The program ends for good: the tries end as stop_saving_again ends them, and each renewed token kept
// nowhere (no copy where a later start finds it) is ended at the platform, the end waiting for that within
// kSaveWaitBound: lost, it would stay good there, held by no one. `ending` begins the log's lines, as for
// shell::wait_for_saves_before. The shell's end runs it through its end-of-saves hook.
void end_tokens_kept_nowhere(std::string_view ending);

// What this run's renewed tokens that are not in the data folder now say: where each is kept, or that it
// is lost. Empty when every one was saved or dropped. The runner's exit says them.
std::vector<std::string> unsaved_tokens();

// --- One-time clean-ups ---------------------------------------------------------------------------

// The CRM refresh token to restore at start-up, moved back out of the credential store once when
// local encryption is off. The failure says what could not be read ("refresh-token could not be
// read: {why}", or keychain_read's); the store is not touched when the file could not be read, nor
// while local encryption is unknown (only the file is read). The one move out of the store is not
// spent on an entry that could not be read.
Result<std::optional<std::string>> reclaim_crm_refresh_token(const std::filesystem::path& data_folder);

// --- The encryption setting -----------------------------------------------------------------------

// Moves the CRM refresh token between its file and the keyring as `encrypt` asks (recording where it
// goes first), and drops the local cache. Failures are logged; the switch (shell/local_encryption.hpp)
// ends on only if the keyring took the token, and off only if the token came back from it. Waits for
// the store's thread. Registered as the shell's local-encryption hook at start-up, with
// local_encryption_refusal beside it.
void apply_local_encryption(const std::filesystem::path& data_folder, bool encrypt);

}  // namespace vantrel::api
