// The CRM refresh token's moves between its file and the keyring: the encryption switch, and the one
// move back out of the keyring of a folder an earlier build left.

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

#include "api/secrets/internal.hpp"
#include "platform/files.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;
using namespace secrets;

namespace {

// The one-time markers hold "1"; whether they exist is all that is ever asked.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

void write_marker(const fs::path& data_folder, std::string_view name) {
  (void)write_token_file(data_folder, in(data_folder, name), "1");
}

// Writes an entry into the keyring this run reached, failing as the store did.
platform::CredentialResult<void> write_keyring_entry(std::string_view name, std::string_view secret) {
  std::string why;
  auto store = store_for(kInKeyring, why);
  if (!store)
    return std::unexpected(platform::CredentialFailure{platform::CredentialFault::unreachable, why});
  return store->write(name, secret);
}

// A write that did not answer within its bound may have stored the entry all the same: nothing then
// knows it as the session's, so it is listed as ended and deleted once the store answers.
std::vector<EndedEntry> left_behind(const platform::CredentialFailure& failure, const EndedEntry& entry) {
  if (failure.fault != platform::CredentialFault::timed_out) return {};
  return {entry};
}

}  // namespace

namespace secrets {

void own_shared_crm_entry(const fs::path& data_folder) {
  std::string session;
  {
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (!record || !*record || current_crm_place(**record) != kInKeyring || !(*record)->crm_shared) return;
    session = (*record)->crm_session;
  }
  std::string why;
  auto store = store_for(kInKeyring, why);
  if (!store) return;
  // What cannot be read now stays where it is; the restore says why.
  auto token = readable_secret(kCrmRefreshTokenEntry, store->get(kCrmRefreshTokenEntry));
  if (!token || !*token) return;
  const EndedEntry own{std::string(kCrmRefreshTokenEntry), std::string(kInKeyring), session};
  if (auto written = store->write(own.name(), **token); !written) {
    log::warn(
        fmt::format("secrets: the session's {} stays in the entry an earlier build shared among data "
                    "folders: {}",
                    kCrmRefreshTokenEntry, written.error().message));
    if (!left_behind(written.error(), own).empty())
      (void)change_record(data_folder, [&](SecretsRecord& record) {
        add_ended(record, own.entry, own.in, own.session);
        return true;
      });
    return;
  }
  // Recorded under the session's name before the shared entry goes; the shared one is listed as ended
  // in the same write, so a store that refuses its deletion now is asked again later.
  bool moved_already = false;
  auto recorded = change_record(data_folder, [&](SecretsRecord& record) {
    if (current_crm_place(record) != kInKeyring || record.crm_session != session) return false;
    // Another program on the folder made the same move first.
    moved_already = !record.crm_shared;
    if (moved_already) return false;
    record.crm_shared = false;
    std::erase(record.ended, crm_entry_ended(record));
    add_ended(record, kCrmRefreshTokenEntry, kInKeyring);
    return true;
  });
  if (!recorded && !moved_already) {
    // Known to nothing, the copy goes again; the token stays where the record says.
    if (auto removed = store->remove(own.name()); !removed)
      log::warn(
          fmt::format("secrets: could not clear {}: {}", kCrmRefreshTokenEntry, removed.error().message));
    return;
  }
  clear_ended_now(data_folder);
}

}  // namespace secrets

namespace {

// The CRM refresh token an earlier build kept in a credential store, and the store that holds it.
struct EarlierEntry {
  std::optional<std::string> token;
  std::string_view where;
  std::shared_ptr<platform::CredentialStore> store;
  std::optional<std::string> untold;
};

// An earlier build kept the token in whichever store answered the run that wrote it: the keyring, or
// the owner-only files on a run that reached none. Both are read before the token is taken for absent;
// a store that could not read the entry fails, and a keyring this run did not reach leaves it untold.
Result<EarlierEntry> earlier_entry() {
  const bool keyring = opened_keyring();
  auto opened = keychain_entry(kCrmRefreshTokenEntry);
  if (!opened)
    return fail(fmt::format("the credential entry {} could not be read: {}", kCrmRefreshTokenEntry,
                            opened.error().message));
  std::vector<std::pair<std::string_view, std::shared_ptr<platform::CredentialStore>>> stores;
  if (keyring) {
    stores.emplace_back(kInKeyring, *opened);
    if (auto files = owner_only_files()) stores.emplace_back(kInOwnerOnlyFiles, std::move(files));
  } else {
    stores.emplace_back(kInOwnerOnlyFiles, *opened);
  }
  for (auto& [where, store] : stores) {
    auto secret = readable_secret(kCrmRefreshTokenEntry, store->get(kCrmRefreshTokenEntry));
    if (!secret) return fail(std::move(secret.error().message));
    if (*secret) return EarlierEntry{std::move(*secret), where, store, std::nullopt};
  }
  EarlierEntry none;
  if (!keyring)
    none.untold = fmt::format("the credential entry {} could not be read: {}", kCrmRefreshTokenEntry,
                              unreached_keyring());
  return none;
}

// The one move of the token out of the store it is in, back to its file: the file is written and the
// record says so before the entry is deleted, so a write that fails leaves the token where it was.
Reclaimed move_to_file(const fs::path& data_folder, const EarlierEntry& found) {
  const std::string& token = *found.token;
  auto kept_in_store = [&](std::string_view why) {
    log::warn(fmt::format("secrets: {} stays in the {}: {}", kCrmRefreshTokenEntry, found.where, why));
  };
  if (auto written = write_crm_refresh_token(data_folder, token); !written) {
    kept_in_store(
        fmt::format("it could not be moved to {} ({})", kCrmRefreshTokenFile, written.error().message));
    return Reclaimed{token, std::string(found.where), std::nullopt};
  }
  if (auto noted = record_crm_place(data_folder, kInFile); !noted) {
    kept_in_store(fmt::format("{} could not be written ({})", kSessionSecretsFile, noted.error().message));
    return Reclaimed{token, std::string(kInFile), std::nullopt};
  }
  // The marker goes before the deletion, so the move out of the store is made at most once.
  write_marker(data_folder, kKeychainReclaimedFile);
  if (auto removed = found.store->remove(kCrmRefreshTokenEntry); !removed)
    log::warn(fmt::format("secrets: could not clear {} from the keychain: {}", kCrmRefreshTokenEntry,
                          removed.error().message));
  return Reclaimed{token, std::string(kInFile), std::nullopt};
}

}  // namespace

namespace secrets {

Result<Reclaimed> reclaim_earlier_crm_token(const fs::path& data_folder) {
  auto from_file = read_token_file_checked(in(data_folder, kCrmRefreshTokenFile));
  if (!from_file)
    return fail(fmt::format("{} could not be read: {}", kCrmRefreshTokenFile, from_file.error().message));
  if (*from_file) return Reclaimed{std::move(*from_file), std::string(kInFile), std::nullopt};
  // The token may be in the store as the user's setting keeps it: taken out on the strength of a
  // default, it would end up in a plain file.
  if (!shell::local_encryption_known()) return Reclaimed{};
  const bool encrypted = shell::local_encryption();
  if (!encrypted && file_exists(in(data_folder, kKeychainReclaimedFile))) return Reclaimed{};
  auto found = earlier_entry();
  if (!found) return fail(std::move(found.error().message));
  if (found->untold) return Reclaimed{std::nullopt, std::nullopt, std::move(found->untold)};
  if (encrypted) {
    if (!found->token) return Reclaimed{};
    return Reclaimed{std::move(found->token), std::string(found->where), std::nullopt};
  }
  if (!found->token) {
    write_marker(data_folder, kKeychainReclaimedFile);
    return Reclaimed{};
  }
  return move_to_file(data_folder, *found);
}

}  // namespace secrets

Result<std::optional<std::string>> reclaim_crm_refresh_token(const fs::path& data_folder) {
  auto reclaimed = reclaim_earlier_crm_token(data_folder);
  if (!reclaimed) return fail(std::move(reclaimed.error().message));
  if (reclaimed->untold) return fail(std::move(*reclaimed->untold));
  return std::move(reclaimed->token);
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
    auto entry = record_crm_place(data_folder, kInKeyring);
    if (!entry) {
      log::warn(fmt::format("store: could not write {} ({}) — local encryption stays off",
                            kSessionSecretsFile, entry.error().message));
      shell::set_local_encryption(false);
      return;
    }
    if (auto stored = write_keyring_entry(entry->name(), **token); stored) {
      // A keyring that took its time may store the entry after another program signed in or out and
      // deleted what that session had, finding nothing yet: the entry is then the ended session's, listed
      // and deleted now, and the file is the folder's newer session's to keep or not.
      if (auto still = record_crm_place(data_folder, kInKeyring, {}, entry->session);
          !still && still.error().message == kSessionEnded) {
        log::warn("store: the keyring took the token only once its session had ended: its entry is deleted");
        clear_ended_now(data_folder);
        return;
      }
      (void)platform::remove_file(token_file);
    } else {
      log::warn(
          fmt::format("store: keychain refused ({}) — local encryption stays off", stored.error().message));
      (void)record_crm_place(data_folder, kInFile, left_behind(stored.error(), *entry));
      shell::set_local_encryption(false);
    }
    return;
  }
  // The token goes back to its file before its entry is deleted: a failed write must not lose it,
  // so it then stays in the store and encryption stays on.
  std::optional<std::string> where;
  // A folder an earlier build left has it where that build put it.
  EndedEntry entry{std::string(kCrmRefreshTokenEntry), std::string(kInKeyring)};
  {
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (!record) {
      log::warn(fmt::format("store: {} — local encryption stays on", record.error().message));
      return;
    }
    where = *record ? current_crm_place(**record) : std::optional<std::string>(kInKeyring);
    if (*record) entry = crm_entry_ended(**record);
  }
  std::optional<std::string> token;
  if (where && *where != kInFile) {
    auto secret = read_entry(*where, entry.entry, entry.session);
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
    if (auto removed = store->remove(entry.name()); !removed)
      log::warn(
          fmt::format("secrets: could not clear {}: {}", kCrmRefreshTokenEntry, removed.error().message));
  }
  keychain_delete(kRowCacheKeyEntry);
}

}  // namespace

void apply_local_encryption(const fs::path& data_folder, bool encrypt) {
  // The switch moves the session's token: no renewal, sign-in or sign-out comes between.
  auto lock = lock_session_tokens(data_folder);
  if (!lock) {
    log::warn(fmt::format("local encryption is not switched: {}", lock.error().message));
    return;
  }
  // A close waits for the move, as it waits for the switch (a save in flight).
  (void)on_secrets_thread(
      [data_folder, encrypt] {
        switch_now(data_folder, encrypt);
        return true;
      },
      false, AtClose::keep_waiting);
  (void)platform::remove_file(in(data_folder, kCacheKeyFile));
  remove_cache_dir(data_folder);
}

}  // namespace vantrel::api
