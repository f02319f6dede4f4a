// The CRM refresh token's moves between its file and the keyring: the encryption switch, and the one
// move back out of the keyring of a folder an earlier build left.

#include <fmt/format.h>

#include <system_error>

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

}  // namespace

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
