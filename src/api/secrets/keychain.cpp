// The credential store this run uses: the keyring where one answers, else the owner-only files.

#include <fmt/format.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "api/secrets/internal.hpp"
#include "platform/files.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;

namespace secrets {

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

bool opened_keyring() {
  (void)keychain_entry(kCrmRefreshTokenEntry);
  return reached_keyring().value_or(false);
}

std::shared_ptr<platform::CredentialStore> owner_only_files() {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.files;
}

Result<std::optional<std::string>> readable_secret(std::string_view name,
                                                   Result<std::optional<std::string>> secret) {
  if (!secret)
    return fail(fmt::format("the credential entry {} could not be read: {}", name, secret.error().message));
  if (*secret && !platform::is_secret_text(**secret))
    return fail(
        fmt::format("the credential entry {} could not be read: it is empty or holds a NUL byte", name));
  return secret;
}

namespace {

// The warnings that hold at every run, each said once a day: a file beside the log's, with one line
// for each said today ("{day} {warning}"). Each program reads and writes it again under a lock on the
// log's folder, so that programs starting at once each keep their line. Other days' lines are dropped
// as it is written, and past kSaidTodayMost bytes the oldest of today's: thousands of data folders'.
constexpr std::string_view kSaidTodayFile = "said-today";
constexpr std::size_t kSaidTodayMost = 256 * 1024;
// How long a program waits for another's read and write of the file; past it, the warning is said
// unrecorded (the holder may be stopped).
constexpr auto kSaidTodayLockWait = std::chrono::seconds(2);

// The open log folder, locked for one read and write of the file; nothing when it could not be opened
// or another program kept it locked for kSaidTodayLockWait. On a file system that keeps no such locks
// the folder is used unlocked.
platform::UniqueFd lock_for_said_today(const fs::path& folder) {
  platform::UniqueFd open = platform::open_folder(folder);
  if (!open) return {};
  const auto deadline = std::chrono::steady_clock::now() + kSaidTodayLockWait;
  std::chrono::milliseconds pause{1};
  while (::flock(open.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return open;
}

// Where no keyring answers, every run (a script's thousands a day among them) would log the same
// warning. It names the data folder whose owner-only files stand in, so it is logged once a day (UTC)
// for each data folder, and again when its words change.
void warn_once_a_day(std::string warning) {
  std::ranges::replace(warning, '\n', ' ');
  const auto folder = log::current_dir();
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  char date[16] = "";
  if (!folder || ::gmtime_r(&now, &day) == nullptr || std::strftime(date, sizeof date, "%Y-%m-%d ", &day) == 0) {
    log::warn(warning);
    return;
  }
  const platform::UniqueFd locked = lock_for_said_today(*folder);
  if (!locked) {
    log::warn(warning);
    return;
  }
  const fs::path file = *folder / kSaidTodayFile;
  const std::string said = date + warning + '\n';
  std::string today;
  if (auto read = platform::read_file(file); read && *read) {
    for (std::string_view rest = **read; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
      rest.remove_prefix(line.size());
      if (line == said) return;
      if (line.starts_with(date) && line.ends_with('\n')) today += line;
    }
  }
  log::warn(warning);
  today += said;
  // Whole lines only: the cut falls after a line feed.
  if (today.size() > kSaidTodayMost) today.erase(0, today.find('\n', today.size() - kSaidTodayMost - 1) + 1);
  (void)platform::write_file_atomically(file, today, platform::kOwnerOnlyFile);
}

}  // namespace

}  // namespace secrets

void set_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  secrets::StoreSlot& s = secrets::slot();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  s.opener = nullptr;
  s.files.reset();
  secrets::note_store(s, {});
}

void open_platform_credential_store(const fs::path& data_folder, std::string_view service) {
  secrets::StoreSlot& s = secrets::slot();
  std::lock_guard lock(s.mutex);
  s.store.reset();
  s.keyring.reset();
  s.files = std::make_shared<platform::FileCredentialStore>(data_folder, service);
  s.opener = [folder = data_folder,
              name = std::string(service)]() -> std::shared_ptr<platform::CredentialStore> {
    auto choice = platform::open_credential_store(folder, name);
    if (choice.warning) secrets::warn_once_a_day(std::move(*choice.warning));
    return std::shared_ptr<platform::CredentialStore>(std::move(choice.store));
  };
}

Result<std::shared_ptr<platform::CredentialStore>> keychain_entry(std::string_view) {
  secrets::StoreSlot& s = secrets::slot();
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
  secrets::note_store(s, "no Secret Service answered on the session bus");
  if (files) s.files = files;
  return s.store;
}

Result<std::optional<std::string>> keychain_read(std::string_view name) {
  if (!shell::local_encryption()) return std::optional<std::string>();
  auto store = keychain_entry(name);
  return secrets::readable_secret(name, store ? (*store)->get(name) : std::unexpected(store.error()));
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
  return secrets::on_secrets_thread(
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
  auto secret = secrets::readable_secret(name, store ? (*store)->get(name) : std::unexpected(store.error()));
  if (!secret || !*secret) return secret;
  if (auto removed = (*store)->remove(name); !removed) {
    log::warn(
        fmt::format("secrets: could not clear {} from the keychain: {}", name, removed.error().message));
  }
  return secret;
}

}  // namespace vantrel::api
