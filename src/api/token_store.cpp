#include "api/token_store.hpp"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <system_error>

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
  std::mutex mutex;  // guards store and opener
  std::shared_ptr<platform::CredentialStore> store;
  std::function<std::shared_ptr<platform::CredentialStore>()> opener;
};

StoreSlot& slot() {
  static StoreSlot s;
  return s;
}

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

void set_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  s.opener = nullptr;
}

void open_platform_credential_store(const fs::path& data_folder, std::string_view service) {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.store.reset();
  s.opener = [folder = data_folder,
              name = std::string(service)]() -> std::shared_ptr<platform::CredentialStore> {
    auto choice = platform::open_credential_store(folder, name);
    if (choice.warning) log::warn(*choice.warning);
    return std::shared_ptr<platform::CredentialStore>(std::move(choice.store));
  };
}

Result<std::shared_ptr<platform::CredentialStore>> keychain_entry(std::string_view) {
  StoreSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.store && s.opener) {
    s.store = s.opener();
    s.opener = nullptr;
  }
  if (!s.store) return fail("no credential store is open");
  return s.store;
}

Result<std::optional<std::string>> keychain_read(std::string_view name) {
  if (!shell::local_encryption()) return std::optional<std::string>();
  auto store = keychain_entry(name);
  auto secret = store ? (*store)->get(name) : std::unexpected(store.error());
  if (!secret)
    return fail(fmt::format("the credential entry {} could not be read: {}", name, secret.error().message));
  return secret;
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
  auto store = keychain_entry(name);
  if (!store) return true;
  auto secret = (*store)->get(name);
  return !secret || secret->has_value();
}

Result<std::optional<std::string>> keychain_take(std::string_view name) {
  auto store = keychain_entry(name);
  auto secret = store ? (*store)->get(name) : std::unexpected(store.error());
  if (!secret)
    return fail(fmt::format("the credential entry {} could not be read: {}", name, secret.error().message));
  if (!*secret) return secret;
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
  if (shell::local_encryption()) return keychain_read(kCrmRefreshTokenEntry);
  if (file_exists(in(data_folder, kKeychainReclaimedFile))) return std::optional<std::string>();
  auto token = keychain_take(kCrmRefreshTokenEntry);
  if (!token) return token;
  // The marker goes before the file, so the move back out of the store is done at most once.
  write_marker(data_folder, kKeychainReclaimedFile);
  if (!*token) return token;
  (void)write_token_file(data_folder, in(data_folder, kCrmRefreshTokenFile), **token);
  return token;
}

void sweep_credentials(const fs::path& data_folder) {
  (void)platform::remove_file(in(data_folder, kCrmRefreshTokenFile));
  // Unknown, the switch may be on: the entries go as they would then, and the marker that would
  // spare them at later sign-outs waits for a run that knows.
  const bool known = shell::local_encryption_known();
  if (known && !shell::local_encryption() && file_exists(in(data_folder, kKeychainSweptFile))) return;
  keychain_delete(kCrmRefreshTokenEntry);
  keychain_delete(kRowCacheKeyEntry);
  if (known && !shell::local_encryption()) write_marker(data_folder, kKeychainSweptFile);
}

void apply_local_encryption(const fs::path& data_folder, bool encrypt) {
  shell::set_local_encryption(encrypt);
  const fs::path token_file = in(data_folder, kCrmRefreshTokenFile);
  if (encrypt) {
    if (auto token = read_token_file(token_file)) {
      if (auto stored = keychain_write(kCrmRefreshTokenEntry, *token); stored) {
        (void)platform::remove_file(token_file);
      } else {
        log::warn(
            fmt::format("store: keychain refused ({}) — local encryption stays off", stored.error().message));
        shell::set_local_encryption(false);
      }
    }
  } else {
    // The token goes back to its file before its entry is deleted: a failed write must not lose it,
    // so it then stays in the store and encryption stays on.
    std::optional<std::string> token;
    bool entry_may_go = true;
    if (auto store = keychain_entry(kCrmRefreshTokenEntry)) {
      auto secret = (*store)->get(kCrmRefreshTokenEntry);
      if (!secret) {
        // What could not be read may be there: the entry stays, and so does encryption.
        log::warn(fmt::format("store: could not read the token from the keychain ({}) — local encryption stays on",
                              secret.error().message));
        shell::set_local_encryption(true);
        entry_may_go = false;
      } else if (*secret) {
        token = std::move(**secret);
      }
    }
    if (token) {
      if (auto written = write_crm_refresh_token(data_folder, *token); !written) {
        log::warn(
            fmt::format("store: could not move the token back to its file ({}) — local encryption stays on",
                        written.error().message));
        shell::set_local_encryption(true);
        entry_may_go = false;
      }
    }
    if (entry_may_go) keychain_delete(kCrmRefreshTokenEntry);
    keychain_delete(kRowCacheKeyEntry);
  }
  (void)platform::remove_file(in(data_folder, kCacheKeyFile));
  remove_cache_dir(data_folder);
}

}  // namespace vantrel::api
