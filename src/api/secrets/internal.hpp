#pragma once

// What the files of the session's secrets share among themselves; nothing outside this folder
// includes it (api/token_store.hpp is the area's face).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/token_store.hpp"
#include "core/result.hpp"
#include "platform/credential_store.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app_state.hpp"

namespace vantrel::api::secrets {

inline std::filesystem::path in(const std::filesystem::path& folder, std::string_view name) {
  return folder / std::string(name);
}

// --- The store's own thread (secrets_thread.cpp) ----------------------------------------------------

// Queues `work` on the one thread that runs every credential-store call; false when that thread could
// not be started (a process limit), and the work is not queued.
bool submit_to_secrets_thread(std::function<void()> work);
bool on_secrets_thread_now();

// The answers of the store's thread that callers wait for, and whether the program is closing: a close
// does not wait on the keyring for a restore, whose wait then ends with the caller's `given_up` value.
struct SecretsAnswers {
  std::mutex mutex;  // guards closing and every waiting call's result
  std::condition_variable answered;
  bool closing = false;
};
SecretsAnswers& answers();

inline constexpr std::string_view kClosing = "the program is closing";

// What a close does to a caller waiting for the store: a restore gives up (the session then starts
// unread), while a renewed token being kept is waited for, as the close itself waits for it.
enum class AtClose { give_up, keep_waiting };

// Runs `work` on the store's thread and waits for its answer (at once when already there), or gives
// `given_up` when the program closes first and `at_close` says to. `work` may outlive the wait: it owns
// what it uses.
template <class F, class R = std::invoke_result_t<F&>>
R on_secrets_thread(F work, R given_up, AtClose at_close = AtClose::give_up) {
  if (on_secrets_thread_now()) return work();
  struct Call {
    F work;
    std::optional<R> result;
  };
  auto call = std::make_shared<Call>(Call{std::move(work), std::nullopt});
  const bool queued = submit_to_secrets_thread([call] {
    R result = call->work();
    std::lock_guard lock(answers().mutex);
    call->result = std::move(result);
    answers().answered.notify_all();
  });
  // Without a thread of its own the caller, a worker, runs it.
  if (!queued) return call->work();
  std::unique_lock lock(answers().mutex);
  answers().answered.wait(
      lock, [&] { return call->result.has_value() || (at_close == AtClose::give_up && answers().closing); });
  if (call->result) return std::move(*call->result);
  return given_up;
}

// --- The stores this run reached (keychain.cpp) -----------------------------------------------------

// Whether the store this run reached is the keyring; nothing while it has not been opened.
std::optional<bool> reached_keyring();
// Why no keyring answered, when none did.
std::string unreached_keyring();
// Opens the store when it is not yet open; whether it is the keyring.
bool opened_keyring();
// The owner-only files, for an entry kept there while the keyring answers.
std::shared_ptr<platform::CredentialStore> owner_only_files();
// An empty secret, or one holding a NUL, is no token: the entry could not be read.
Result<std::optional<std::string>> readable_secret(std::string_view name,
                                                   Result<std::optional<std::string>> secret);

// --- session-secrets.json (record.cpp) --------------------------------------------------------------

// Where a secret of the session is: the plain file refresh-token, the keyring, or the owner-only files
// that stand in for a keyring.
inline constexpr std::string_view kInFile = "refresh-token";
inline constexpr std::string_view kInKeyring = "keyring";
inline constexpr std::string_view kInOwnerOnlyFiles = "owner-only files";

// The name in the credential store of an entry of `session`. Data folders may share one keyring: an
// entry named after the session that wrote it is never read, overwritten or deleted by another folder's
// runs. Without a session it is the one name an earlier build gave that entry of every data folder.
std::string name_in_store(std::string_view entry, std::string_view session);

struct EndedEntry {
  std::string entry;
  std::string in;  // kInKeyring or kInOwnerOnlyFiles
  // The session its name carries; empty for an earlier build's entry, named alike in every data folder.
  std::string session;
  std::string name() const { return name_in_store(entry, session); }
  friend bool operator==(const EndedEntry&, const EndedEntry&) = default;
};

struct SecretsRecord {
  std::string session;
  // Who the session is; nothing in a record an earlier build wrote, whose folder keeps it in state.json.
  std::optional<shell::SessionAccount> account;
  // Where the CRM refresh token is, and the session it belongs to.
  std::optional<std::string> crm_in;
  std::string crm_session;
  // Whether its entry there has the name an earlier build gave every data folder's, not its session's.
  bool crm_shared = false;
  std::vector<EndedEntry> ended;
};

// Guards session-secrets.json: each change reads, changes and writes it whole under it. Held only for
// that file work, never across a store call, and never taken with the state lock held.
std::mutex& record_mutex();
// A change of the record, across the programs on the folder as well as the threads of this one: the
// record is replaced only from the state it was read in. record_mutex, and the record file's write turn
// (platform::take_write_turn, waited for up to 10 s), which every program of this make takes for each
// change. The record written in the turn is replaced by a rename; the new file is locked before it is
// in place, and stays so until the turn ends: the file work that goes with the change is done before
// any other program may change the record again.
class RecordTurn {
 public:
  explicit RecordTurn(const std::filesystem::path& data_folder);

 private:
  friend Result<void> write_record(RecordTurn& turn, const std::filesystem::path& data_folder,
                                   const SecretsRecord& record);
  std::lock_guard<std::mutex> lock_;
  platform::UniqueFd turn_;
  platform::UniqueFd written_;
};
std::string new_session_id();
// The record, nothing when the folder has none, or the failure "session-secrets.json could not be
// read: {why}" (a record that is not what this program writes included).
Result<std::optional<SecretsRecord>> read_record(const std::filesystem::path& data_folder);
// Writes the record in `turn`, and marks the folder as one this program recorded (kSecretsRecordedFile).
Result<void> write_record(RecordTurn& turn, const std::filesystem::path& data_folder, const SecretsRecord& record);
// Reads the record (a new one, of a new session, where the folder has none), lets `change` change it and
// writes it back, under record_mutex. When `change` answers false nothing is written, and the failure
// is kUnchanged.
Result<void> change_record(const std::filesystem::path& data_folder,
                           const std::function<bool(SecretsRecord&)>& change);
inline constexpr std::string_view kUnchanged = "the record changed meanwhile";
void add_ended(SecretsRecord& record, std::string_view entry, std::string_view where,
               std::string_view session = {});
// Whether this program has recorded the folder's secrets, whether or not the record is still there.
bool recorded_before(const std::filesystem::path& data_folder);
// Marks a folder whose record is there as this program's, when it is not yet (a failure is ignored).
void mark_recorded(const std::filesystem::path& data_folder);
// The CRM refresh token of the record's own session, if it has one, and where.
std::optional<std::string> current_crm_place(const SecretsRecord& record);
// The entry that holds the record's CRM refresh token (its place, crm_in, unchecked), in the shape of
// an ended one.
EndedEntry crm_entry_ended(const SecretsRecord& record);
// Records where the session's CRM refresh token is about to be, under the session's own entry name,
// before it moves there, and lists `ended` beside it in the same write. The session's entry. Given the
// session the token is of (`of`), a folder that holds another now (a sign-out or sign-in came between)
// records nothing as the new session's: the entry of `of` there is listed as ended with `ended`, and the
// failure is kSessionEnded.
Result<EndedEntry> record_crm_place(const std::filesystem::path& data_folder, std::string_view where,
                                    const std::vector<EndedEntry>& ended = {}, std::string_view of = {});
inline constexpr std::string_view kSessionEnded = "the session ended meanwhile";

// --- A folder an earlier build left (moves.cpp) -----------------------------------------------------

// The CRM refresh token an earlier build left, wherever it may have left it (its file, the keyring, the
// owner-only files), moved back to its file once when local encryption is off.
struct Reclaimed {
  std::optional<std::string> token;
  // Where the token is now.
  std::optional<std::string> place;
  // Set when a store that may hold the token could not be reached: why. Nothing is to be concluded
  // from the token's absence then.
  std::optional<std::string> untold;
};
Result<Reclaimed> reclaim_earlier_crm_token(const std::filesystem::path& data_folder);

// --- Entries by the store the record names (entries.cpp) --------------------------------------------

// Reads an entry of `session` (name_in_store) from the store that holds it; a failure names the entry
// alone. A keyring this run did not reach cannot tell.
Result<std::optional<std::string>> read_entry(std::string_view where, std::string_view name,
                                              std::string_view session = {});
// The store named by a place of the record; nothing, with `why`, when this run cannot reach it.
std::shared_ptr<platform::CredentialStore> store_for(std::string_view where, std::string& why);
// Deletes the entries the record lists as ended wherever their store answers, and takes those off the
// list; on the store's thread.
void clear_ended_now(const std::filesystem::path& data_folder);

// --- Moves (moves.cpp) ------------------------------------------------------------------------------

// Moves the CRM refresh token of the folder's session out of the entry an earlier build shared among
// every data folder, into the session's own, when the record says the shared one holds it: written and
// recorded before the shared one is deleted. On the store's thread.
void own_shared_crm_entry(const std::filesystem::path& data_folder);

// --- A renewed CRM token kept in a credential store (keeps.cpp) --------------------------------------

// On the store's thread: keeps the token in the store `where` names; with local encryption on, in the
// keyring whenever one answers (a token the owner-only files hold goes back to it). One the keyring does
// not take, in time or at all, is kept in the owner-only files, recorded there, and the keyring's entry
// is listed to delete: a write that timed out may have stored it all the same.
Result<void> keep_in_credential_store(const std::filesystem::path& data_folder, std::string_view where,
                                      std::string_view token);

}  // namespace vantrel::api::secrets
