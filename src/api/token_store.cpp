#include "api/token_store.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;

namespace {

// The store is opened on first use: probing the desktop's Secret Service can take a moment, and
// most runs never touch a credential entry.
struct StoreSlot {
  std::mutex mutex;  // guards everything here
  std::shared_ptr<platform::CredentialStore> store;
  std::function<std::shared_ptr<platform::CredentialStore>()> opener;
  // Whether the store that answers this run is the keyring or the owner-only files standing in for
  // one; unset until the store is opened.
  std::optional<bool> keyring;
  // Why no keyring answered, when none did.
  std::string unreached;
  // The owner-only files, for deleting an ended session's entry there while the keyring answers.
  std::shared_ptr<platform::CredentialStore> files;
};

// Never destroyed: the store's thread may still be in a call when the process ends.
StoreSlot& slot() {
  static StoreSlot& s = *new StoreSlot;
  return s;
}

// One thread runs every call of the credential store, one after another: the keyring may take long to
// answer, and nothing else (the windows' thread, a close waiting for the workers) waits on it unless
// it asks for the answer.
class SecretsThread {
 public:
  // False when the thread could not be started (a process limit): the work is not queued.
  bool submit(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    queue_.push_back(std::move(work));
    changed_.notify_all();
    return true;
  }
  bool on_this_thread() {
    std::lock_guard lock(mutex_);
    return started_ && id_ == std::this_thread::get_id();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    id_ = std::this_thread::get_id();
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      auto work = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      work();
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // guards everything here
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  bool busy_ = false;
  std::thread::id id_;
};

SecretsThread& secrets_thread() {
  static SecretsThread& t = *new SecretsThread;
  return t;
}

// The answers of the store's thread that callers wait for, and whether the program is closing: a close
// does not wait on the keyring, so every wait then ends with the caller's `given_up` value.
struct SecretsAnswers {
  std::mutex mutex;  // guards closing and every waiting call's result
  std::condition_variable answered;
  bool closing = false;
};

SecretsAnswers& answers() {
  static SecretsAnswers& a = *new SecretsAnswers;
  return a;
}

// What a close does to a caller waiting for the store: a restore gives up (the session then starts
// unread), while a renewed token being kept is waited for, as the close itself waits for it.
enum class AtClose { give_up, keep_waiting };

// Runs `work` on the store's thread and waits for its answer (at once when already there), or gives
// `given_up` when the program closes first and `at_close` says to. `work` may outlive the wait: it owns
// what it uses.
template <class F, class R = std::invoke_result_t<F&>>
R on_secrets_thread(F work, R given_up, AtClose at_close = AtClose::give_up) {
  if (secrets_thread().on_this_thread()) return work();
  struct Call {
    F work;
    std::optional<R> result;
  };
  auto call = std::make_shared<Call>(Call{std::move(work), std::nullopt});
  const bool queued = secrets_thread().submit([call] {
    R result = call->work();
    std::lock_guard lock(answers().mutex);
    call->result = std::move(result);
    answers().answered.notify_all();
  });
  // Without a thread of its own the caller, a worker, runs it.
  if (!queued) return call->work();
  std::unique_lock lock(answers().mutex);
  answers().answered.wait(lock, [&] {
    return call->result.has_value() || (at_close == AtClose::give_up && answers().closing);
  });
  if (call->result) return std::move(*call->result);
  return given_up;
}

constexpr std::string_view kClosing = "the program is closing";

fs::path in(const fs::path& folder, std::string_view name) {
  return folder / std::string(name);
}

// The one-time markers hold "1"; whether they exist is all that is ever asked.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

void write_marker(const fs::path& data_folder, std::string_view name) {
  (void)write_token_file(data_folder, in(data_folder, name), "1");
}

}  // namespace

Result<std::optional<std::string>> read_token_file_checked(const fs::path& path) {
  auto content = platform::read_file(path);
  if (!content) return fail(std::move(content.error().message));
  if (!*content) return std::optional<std::string>();
  const std::string& bytes = **content;
  if (text::first_invalid_utf8(bytes) != std::string_view::npos) return std::optional<std::string>();
  const std::string_view trimmed = text::trim_white_space(bytes);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(trimmed);
}

std::optional<std::string> read_token_file(const fs::path& path) {
  auto token = read_token_file_checked(path);
  if (!token) return std::nullopt;
  return std::move(*token);
}

Result<void> write_token_file(const fs::path& data_folder, const fs::path& path, std::string_view text) {
  if (auto made = platform::create_private_folder(data_folder); !made) return made;
  return platform::write_file_atomically(path, text, platform::kOwnerOnlyFile);
}

Result<void> write_crm_refresh_token(const fs::path& data_folder, std::string_view token) {
  return write_token_file(data_folder, in(data_folder, kCrmRefreshTokenFile), token);
}

void remove_app_refresh_token(const fs::path& data_folder) {
  (void)platform::remove_file(in(data_folder, kAppRefreshTokenFile));
}

void remove_device_token(const fs::path& data_folder) {
  (void)platform::remove_file(in(data_folder, kDeviceTokenFile));
}

void remove_cache_dir(const fs::path& data_folder) {
  std::error_code ec;
  fs::remove_all(in(data_folder, kCacheFolder), ec);
}

namespace {

// Which store a run reached, told from the store itself: the owner-only files stand in for a keyring
// that did not answer; any other store is the keyring.
void note_store(StoreSlot& s, std::string unreached) {
  const bool files = s.store && s.store->kind() == platform::CredentialStoreKind::file;
  s.keyring = s.store && !files;
  s.unreached = files ? (unreached.empty() ? std::string("no Secret Service answered") : std::move(unreached))
                      : std::string();
  if (files) s.files = s.store;
}

}  // namespace

void set_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  s.opener = nullptr;
  s.files.reset();
  note_store(s, {});
}

void open_platform_credential_store(const fs::path& data_folder, std::string_view service) {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.store.reset();
  s.keyring.reset();
  s.files = std::make_shared<platform::FileCredentialStore>(data_folder, service);
  s.opener = [folder = data_folder,
              name = std::string(service)]() -> std::shared_ptr<platform::CredentialStore> {
    auto choice = platform::open_credential_store(folder, name);
    if (choice.warning) log::warn(*choice.warning);
    return std::shared_ptr<platform::CredentialStore>(std::move(choice.store));
  };
}

Result<std::shared_ptr<platform::CredentialStore>> keychain_entry(std::string_view) {
  StoreSlot& s = slot();
  // The probe of the session bus runs outside the slot's lock, which the windows' thread may take to
  // ask which store answered; one opening at a time.
  static std::mutex& opening = *new std::mutex;
  std::lock_guard open(opening);
  decltype(s.opener) opener;
  {
    std::lock_guard lock(s.mutex);
    if (s.store || !s.opener) {
      if (!s.store) return fail("no credential store is open");
      return s.store;
    }
    opener = s.opener;
  }
  auto store = opener();
  std::lock_guard lock(s.mutex);
  if (!s.opener)
    return s.store ? Result<std::shared_ptr<platform::CredentialStore>>(s.store)
                   : fail("no credential store is open");
  auto files = s.files;
  s.store = std::move(store);
  s.opener = nullptr;
  note_store(s, "no Secret Service answered on the session bus");
  if (files) s.files = files;
  return s.store;
}

namespace {

// Whether the store this run reached is the keyring; nothing while it has not been opened.
std::optional<bool> reached_keyring() {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.keyring;
}

std::string unreached_keyring() {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.unreached;
}

// Opens the store when it is not yet open; whether it is the keyring.
bool opened_keyring() {
  (void)keychain_entry(kCrmRefreshTokenEntry);
  return reached_keyring().value_or(false);
}

std::shared_ptr<platform::CredentialStore> owner_only_files() {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.files;
}

// An empty secret, or one holding a NUL, is no token: the entry could not be read.
Result<std::optional<std::string>> readable_secret(std::string_view name,
                                                   Result<std::optional<std::string>> secret) {
  if (!secret)
    return fail(fmt::format("the credential entry {} could not be read: {}", name, secret.error().message));
  if (*secret && !platform::is_secret_text(**secret))
    return fail(fmt::format("the credential entry {} could not be read: it is empty or holds a NUL byte", name));
  return secret;
}

}  // namespace

Result<std::optional<std::string>> keychain_read(std::string_view name) {
  if (!shell::local_encryption()) return std::optional<std::string>();
  auto store = keychain_entry(name);
  return readable_secret(name, store ? (*store)->get(name) : std::unexpected(store.error()));
}

Result<void> keychain_write(std::string_view name, std::string_view secret) {
  if (!shell::local_encryption()) return fail(std::string(kKeychainReleaseOnly));
  auto store = keychain_entry(name);
  if (!store) return fail(store.error().message);
  return (*store)->set(name, secret);
}

void keychain_delete(std::string_view name) {
  auto store = keychain_entry(name);
  if (!store) return;
  if (auto removed = (*store)->remove(name); !removed) {
    log::warn(fmt::format("secrets: could not clear {}: {}", name, removed.error().message));
  }
}

bool keychain_may_hold(std::string_view name) {
  return on_secrets_thread(
      [name = std::string(name)] {
        auto store = keychain_entry(name);
        if (!store) return true;
        auto secret = (*store)->get(name);
        return !secret || secret->has_value();
      },
      true);
}

Result<std::optional<std::string>> keychain_take(std::string_view name) {
  auto store = keychain_entry(name);
  auto secret = readable_secret(name, store ? (*store)->get(name) : std::unexpected(store.error()));
  if (!secret || !*secret) return secret;
  if (auto removed = (*store)->remove(name); !removed) {
    log::warn(
        fmt::format("secrets: could not clear {} from the keychain: {}", name, removed.error().message));
  }
  return secret;
}

Result<std::optional<std::string>> reclaim_crm_refresh_token(const fs::path& data_folder) {
  auto from_file = read_token_file_checked(in(data_folder, kCrmRefreshTokenFile));
  if (!from_file)
    return fail(fmt::format("{} could not be read: {}", kCrmRefreshTokenFile, from_file.error().message));
  if (*from_file) return from_file;
  // The token may be in the store as the user's setting keeps it: taken out on the strength of a
  // default, it would end up in a plain file.
  if (!shell::local_encryption_known()) return std::optional<std::string>();
  const bool keyring = opened_keyring();
  if (shell::local_encryption()) {
    auto token = keychain_read(kCrmRefreshTokenEntry);
    // The owner-only files hold what an earlier build put there; that they hold nothing says nothing
    // of the keyring this run did not reach.
    if (token && !*token && !keyring)
      return fail(fmt::format("the credential entry {} could not be read: {}", kCrmRefreshTokenEntry,
                              unreached_keyring()));
    return token;
  }
  if (file_exists(in(data_folder, kKeychainReclaimedFile))) return std::optional<std::string>();
  // The one move back out of the keyring waits for a run that reaches it.
  if (!keyring) return std::optional<std::string>();
  auto token = keychain_take(kCrmRefreshTokenEntry);
  if (!token) return token;
  // The marker goes before the file, so the move back out of the store is done at most once.
  write_marker(data_folder, kKeychainReclaimedFile);
  if (!*token) return token;
  (void)write_token_file(data_folder, in(data_folder, kCrmRefreshTokenFile), **token);
  return token;
}

namespace {

// Where a secret of the session is: the plain file refresh-token, the keyring, or the owner-only files
// that stand in for a keyring.
constexpr std::string_view kInFile = "refresh-token";
constexpr std::string_view kInKeyring = "keyring";
constexpr std::string_view kInOwnerOnlyFiles = "owner-only files";

struct EndedEntry {
  std::string entry;
  std::string in;  // kInKeyring or kInOwnerOnlyFiles
  friend bool operator==(const EndedEntry&, const EndedEntry&) = default;
};

struct SecretsRecord {
  std::string session;
  // Where the CRM refresh token is, and the session it belongs to.
  std::optional<std::string> crm_in;
  std::string crm_session;
  std::vector<EndedEntry> ended;
};

// Guards session-secrets.json: each change reads, changes and writes it whole under it. Held only for
// that file work, never across a store call, and never taken with the state lock held.
std::mutex& record_mutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

std::string new_session_id() {
  [[maybe_unused]] static const int ready = sodium_init();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool known_place(std::string_view in) {
  return in == kInFile || in == kInKeyring || in == kInOwnerOnlyFiles;
}

// The record, nothing when the folder has none, or the failure "session-secrets.json could not be
// read: {why}" (a record that is not what this program writes included).
Result<std::optional<SecretsRecord>> read_record(const fs::path& data_folder) {
  auto unread = [](std::string_view why) {
    return fail(fmt::format("{} could not be read: {}", kSessionSecretsFile, why));
  };
  auto content = platform::read_file(in(data_folder, kSessionSecretsFile));
  if (!content) return unread(content.error().message);
  if (!*content) return std::optional<SecretsRecord>();
  auto parsed = json::parse(**content);
  if (!parsed || !parsed->is_object()) return unread("it is not a JSON object");
  const Json& j = *parsed;
  SecretsRecord record;
  auto session = j.find("session");
  if (session == j.end() || !session->is_string() || session->get_ref<const std::string&>().empty())
    return unread("it names no session");
  record.session = session->get<std::string>();
  if (auto crm = j.find("crmRefreshToken"); crm != j.end() && !crm->is_null()) {
    auto where = crm->is_object() ? crm->find("in") : crm->end();
    auto owner = crm->is_object() ? crm->find("session") : crm->end();
    if (where == crm->end() || !where->is_string() || !known_place(where->get_ref<const std::string&>()) ||
        owner == crm->end() || !owner->is_string())
      return unread("its CRM refresh token is in no known place");
    record.crm_in = where->get<std::string>();
    record.crm_session = owner->get<std::string>();
  }
  if (auto ended = j.find("ended"); ended != j.end()) {
    if (!ended->is_array()) return unread("its ended entries are not a list");
    for (const Json& e : *ended) {
      auto entry = e.is_object() ? e.find("entry") : e.end();
      auto where = e.is_object() ? e.find("in") : e.end();
      if (entry == e.end() || !entry->is_string() || where == e.end() || !where->is_string())
        return unread("an ended entry names no entry or store");
      record.ended.push_back({entry->get<std::string>(), where->get<std::string>()});
    }
  }
  return std::optional<SecretsRecord>(std::move(record));
}

Result<void> write_record(const fs::path& data_folder, const SecretsRecord& record) {
  Json j = Json::object();
  j["session"] = record.session;
  if (record.crm_in) j["crmRefreshToken"] = Json{{"in", *record.crm_in}, {"session", record.crm_session}};
  Json ended = Json::array();
  for (const auto& e : record.ended) ended.push_back(Json{{"entry", e.entry}, {"in", e.in}});
  j["ended"] = std::move(ended);
  return write_token_file(data_folder, in(data_folder, kSessionSecretsFile), j.dump());
}

void add_ended(SecretsRecord& record, std::string_view entry, std::string_view where) {
  EndedEntry e{std::string(entry), std::string(where)};
  if (std::find(record.ended.begin(), record.ended.end(), e) == record.ended.end())
    record.ended.push_back(std::move(e));
}

// The CRM refresh token of the record's own session, if it has one, and where.
std::optional<std::string> current_crm_place(const SecretsRecord& record) {
  if (record.crm_in && record.crm_session == record.session) return record.crm_in;
  return std::nullopt;
}

// Reads an entry from the store that holds it. A keyring this run did not reach cannot tell.
Result<std::optional<std::string>> read_entry(std::string_view where, std::string_view name) {
  const bool keyring = opened_keyring();
  std::shared_ptr<platform::CredentialStore> store;
  if (where == kInKeyring) {
    if (!keyring)
      return fail(fmt::format("the credential entry {} could not be read: {}", name, unreached_keyring()));
    auto opened = keychain_entry(name);
    if (!opened) return readable_secret(name, std::unexpected(opened.error()));
    store = *opened;
  } else {
    store = keyring ? owner_only_files() : keychain_entry(name).value_or(nullptr);
    if (!store)
      return fail(fmt::format("the credential entry {} could not be read: no owner-only files", name));
  }
  return readable_secret(name, store->get(name));
}

std::shared_ptr<platform::CredentialStore> store_for(std::string_view where, std::string& why) {
  const bool keyring = opened_keyring();
  if (where == kInKeyring) {
    if (!keyring) {
      why = unreached_keyring();
      return nullptr;
    }
    return keychain_entry(kCrmRefreshTokenEntry).value_or(nullptr);
  }
  auto files = keyring ? owner_only_files() : keychain_entry(kCrmRefreshTokenEntry).value_or(nullptr);
  if (!files) why = "no owner-only files are kept";
  return files;
}

void clear_ended_now(const fs::path& data_folder) {
  std::vector<EndedEntry> ended;
  {
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (!record || !*record) return;
    ended = (*record)->ended;
  }
  std::vector<EndedEntry> cleared;
  for (const auto& e : ended) {
    std::string why;
    auto store = store_for(e.in, why);
    if (store) {
      // A locked keyring may report a deletion it did not make: the entry counts as gone once the
      // store says it holds none.
      auto removed = store->remove(e.entry);
      auto left = removed ? store->get(e.entry)
                          : Result<std::optional<std::string>>(std::unexpected(removed.error()));
      if (left && !*left) {
        cleared.push_back(e);
        continue;
      }
      why = left ? std::string("it is still there after its deletion") : left.error().message;
    }
    log::warn(
        fmt::format("secrets: {} of a session that ended is still in the {} ({}); it is deleted once that "
                    "store answers",
                    e.entry, e.in, why));
  }
  if (cleared.empty()) return;
  std::lock_guard lock(record_mutex());
  auto record = read_record(data_folder);
  if (!record || !*record) return;
  auto& left = (*record)->ended;
  std::erase_if(left, [&](const EndedEntry& e) {
    return std::find(cleared.begin(), cleared.end(), e) != cleared.end();
  });
  if (auto written = write_record(data_folder, **record); !written)
    log::warn(fmt::format("secrets: could not write {}: {}", kSessionSecretsFile, written.error().message));
}

}  // namespace

Result<void> end_stored_session(const fs::path& data_folder) {
  std::lock_guard lock(record_mutex());
  auto old = read_record(data_folder);
  SecretsRecord record;
  record.session = new_session_id();
  if (old && *old) {
    record.ended = (*old)->ended;
    if (auto where = (*old)->crm_in; where && *where != kInFile)
      add_ended(record, kCrmRefreshTokenEntry, *where);
  } else {
    // An earlier build's folder, or a record that could not be read: the entries are wherever that
    // build may have put them while local encryption was on.
    if (!shell::local_encryption_known() || shell::local_encryption()) {
      for (auto where : {kInKeyring, kInOwnerOnlyFiles}) {
        add_ended(record, kCrmRefreshTokenEntry, where);
        add_ended(record, kRowCacheKeyEntry, where);
      }
    }
  }
  if (auto written = write_record(data_folder, record); !written) return written;
  (void)platform::remove_file(in(data_folder, kCrmRefreshTokenFile));
  return {};
}

void clear_ended_entries(const fs::path& data_folder) {
  // The store is opened here too, so the run soon knows whether the keyring answered (the switch asks).
  if (!secrets_thread().submit([data_folder] {
        (void)keychain_entry(kCrmRefreshTokenEntry);
        clear_ended_now(data_folder);
      }))
    log::warn(
        "secrets: the entries of ended sessions are deleted by a later run (no thread could be started)");
}

void wait_for_secrets_work() {
  secrets_thread().wait_idle();
}

void stop_waiting_for_secrets() {
  std::lock_guard lock(answers().mutex);
  answers().closing = true;
  answers().answered.notify_all();
}

Result<StoredCrmToken> stored_crm_refresh_token(const fs::path& data_folder) {
  return on_secrets_thread(
      [data_folder]() -> Result<StoredCrmToken> {
        std::optional<SecretsRecord> record;
        {
          std::lock_guard lock(record_mutex());
          auto read = read_record(data_folder);
          if (!read) return fail(std::move(read.error().message));
          record = std::move(*read);
        }
        StoredCrmToken found;
        if (!record) {
          // As an earlier build left the folder.
          found.unrecorded = true;
          auto had_file = read_token_file_checked(in(data_folder, kCrmRefreshTokenFile));
          auto token = reclaim_crm_refresh_token(data_folder);
          if (!token) return fail(std::move(token.error().message));
          found.token = std::move(*token);
          if (found.token) {
            const bool moved_to_file = (had_file && *had_file) || !shell::local_encryption();
            found.place = std::string(moved_to_file      ? kInFile
                                      : opened_keyring() ? kInKeyring
                                                         : kInOwnerOnlyFiles);
          }
          return found;
        }
        const auto where = current_crm_place(*record);
        if (!where) return found;
        if (*where == kInFile) {
          auto token = read_token_file_checked(in(data_folder, kCrmRefreshTokenFile));
          if (!token)
            return fail(fmt::format("{} could not be read: {}", kCrmRefreshTokenFile, token.error().message));
          found.token = std::move(*token);
          return found;
        }
        auto token = read_entry(*where, kCrmRefreshTokenEntry);
        if (!token) return fail(std::move(token.error().message));
        // The session's token was put there: a store that says it has none cannot tell (a keyring that
        // came back locked answers so), and nothing is ended on its word.
        if (!*token)
          return fail(fmt::format("the {} answered that it holds no {}, where the session keeps it", *where,
                                  kCrmRefreshTokenEntry));
        found.token = std::move(*token);
        return found;
      },
      Result<StoredCrmToken>(fail(std::string(kClosing))));
}

void adopt_stored_session(const fs::path& data_folder, const StoredCrmToken& found) {
  if (!found.unrecorded) return;
  std::lock_guard lock(record_mutex());
  auto existing = read_record(data_folder);
  if (!existing || *existing) return;
  SecretsRecord record;
  record.session = new_session_id();
  if (found.place) {
    record.crm_in = found.place;
    record.crm_session = record.session;
  }
  if (auto written = write_record(data_folder, record); !written)
    log::warn(fmt::format("secrets: could not write {}: {}", kSessionSecretsFile, written.error().message));
}

Result<void> keep_crm_refresh_token(const fs::path& data_folder, std::string_view token) {
  std::optional<std::string> where;
  {
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (!record) return fail(std::move(record.error().message));
    if (*record) {
      where = current_crm_place(**record);
      // A session whose record keeps no CRM token has none to renew: nothing is written for it.
      if (!where) return fail("the session holds no CRM refresh token");
    }
  }
  if (!where) where = std::string(shell::local_encryption() ? kInKeyring : kInFile);
  if (*where == kInFile) return write_crm_refresh_token(data_folder, token);
  return on_secrets_thread(
      [where = *where, token = std::string(token)]() -> Result<void> {
        std::string why;
        auto store = store_for(where, why);
        if (!store) return fail(std::move(why));
        return store->set(kCrmRefreshTokenEntry, token);
      },
      Result<void>(fail(std::string(kClosing))), AtClose::keep_waiting);
}

std::optional<std::string> local_encryption_refusal(const fs::path& data_folder, bool encrypt) {
  const auto keyring = reached_keyring();
  if (!keyring || *keyring) return std::nullopt;
  if (encrypt)
    return "Local encryption stays off: no keyring answered, and the session's token is not moved into a "
           "plain file.";
  std::optional<std::string> where;
  {
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (record && *record) where = current_crm_place(**record);
    if (record && !*record && shell::local_encryption()) where = std::string(kInKeyring);
  }
  if (where == kInKeyring)
    return "Local encryption stays on: the keyring that holds the session's token did not answer.";
  return std::nullopt;
}

namespace {

// Records where the session's CRM refresh token is about to be, before it moves there.
Result<void> record_crm_place(const fs::path& data_folder, std::string_view where) {
  std::lock_guard lock(record_mutex());
  auto read = read_record(data_folder);
  if (!read) return fail(std::move(read.error().message));
  SecretsRecord record = *read ? std::move(**read) : SecretsRecord{new_session_id(), {}, {}, {}};
  record.crm_in = std::string(where);
  record.crm_session = record.session;
  // The entry written now is the session's own, no longer one to delete.
  std::erase(record.ended, EndedEntry{std::string(kCrmRefreshTokenEntry), std::string(where)});
  return write_record(data_folder, record);
}

void switch_now(const fs::path& data_folder, bool encrypt) {
  const fs::path token_file = in(data_folder, kCrmRefreshTokenFile);
  if (encrypt) {
    if (!opened_keyring()) {
      log::warn(
          fmt::format("store: no keyring answered ({}) — local encryption stays off", unreached_keyring()));
      shell::set_local_encryption(false);
      return;
    }
    shell::set_local_encryption(true);
    auto token = read_token_file_checked(token_file);
    if (!token) {
      log::warn(fmt::format("store: could not read {} ({}) — local encryption stays off",
                            kCrmRefreshTokenFile, token.error().message));
      shell::set_local_encryption(false);
      return;
    }
    if (!*token) return;
    if (auto noted = record_crm_place(data_folder, kInKeyring); !noted) {
      log::warn(fmt::format("store: could not write {} ({}) — local encryption stays off",
                            kSessionSecretsFile, noted.error().message));
      shell::set_local_encryption(false);
      return;
    }
    if (auto stored = keychain_write(kCrmRefreshTokenEntry, **token); stored) {
      (void)platform::remove_file(token_file);
    } else {
      log::warn(
          fmt::format("store: keychain refused ({}) — local encryption stays off", stored.error().message));
      (void)record_crm_place(data_folder, kInFile);
      shell::set_local_encryption(false);
    }
    return;
  }
  // The token goes back to its file before its entry is deleted: a failed write must not lose it,
  // so it then stays in the store and encryption stays on.
  std::optional<std::string> where;
  {
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (!record) {
      log::warn(fmt::format("store: {} — local encryption stays on", record.error().message));
      return;
    }
    where = *record ? current_crm_place(**record) : std::optional<std::string>(kInKeyring);
  }
  std::optional<std::string> token;
  if (where && *where != kInFile) {
    auto secret = read_entry(*where, kCrmRefreshTokenEntry);
    if (!secret) {
      // What could not be read may be there: the entry stays, and so does encryption.
      log::warn(
          fmt::format("store: could not read the token from the keychain ({}) — local encryption stays on",
                      secret.error().message));
      return;
    }
    token = std::move(*secret);
  }
  if (token) {
    if (auto written = write_crm_refresh_token(data_folder, *token); !written) {
      log::warn(
          fmt::format("store: could not move the token back to its file ({}) — local encryption stays on",
                      written.error().message));
      return;
    }
    (void)record_crm_place(data_folder, kInFile);
  }
  shell::set_local_encryption(false);
  std::string why;
  if (auto store = where && *where != kInFile ? store_for(*where, why) : nullptr) {
    if (auto removed = store->remove(kCrmRefreshTokenEntry); !removed)
      log::warn(
          fmt::format("secrets: could not clear {}: {}", kCrmRefreshTokenEntry, removed.error().message));
  }
  keychain_delete(kRowCacheKeyEntry);
}

}  // namespace

void apply_local_encryption(const fs::path& data_folder, bool encrypt) {
  (void)on_secrets_thread(
      [data_folder, encrypt] {
        switch_now(data_folder, encrypt);
        return true;
      },
      false);
  (void)platform::remove_file(in(data_folder, kCacheKeyFile));
  remove_cache_dir(data_folder);
}

}  // namespace vantrel::api
