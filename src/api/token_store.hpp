#pragma once

// The session's secrets at rest: small token files in the data folder and, while local encryption
// is on, entries of the credential store. None of these functions locks the session state; callers
// copy the data folder under the lock and do the file and credential work after releasing it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/credential_store.hpp"
#include "shell/data_folder.hpp"

namespace vantrel::api {

// The files are named with the rest of the data folder's.
using shell::kAppRefreshTokenFile;
using shell::kCacheFolder;
using shell::kCacheKeyFile;
using shell::kCrmRefreshTokenFile;
using shell::kDeviceTokenFile;
using shell::kKeychainReclaimedFile;
using shell::kKeychainSweptFile;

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
// temporary file renamed over it. The failure is the system's text.
Result<void> write_token_file(const std::filesystem::path& data_folder, const std::filesystem::path& path,
                              std::string_view text);
Result<void> write_crm_refresh_token(const std::filesystem::path& data_folder, std::string_view token);
// These ignore every error, a missing file or folder included.
void remove_app_refresh_token(const std::filesystem::path& data_folder);
void remove_device_token(const std::filesystem::path& data_folder);
void remove_cache_dir(const std::filesystem::path& data_folder);

// --- The credential store -------------------------------------------------------------------------

// The store every keychain_* call uses. Start-up opens the platform's store; tests put a
// MemoryCredentialStore here. Until one is set, every entry fails to open.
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

// --- One-time clean-ups ---------------------------------------------------------------------------

// The CRM refresh token to restore at start-up, moved back out of the credential store once when
// local encryption is off. The failure says what could not be read ("refresh-token could not be
// read: {why}", or keychain_read's); the store is not touched when the file could not be read, nor
// while local encryption is unknown (only the file is read). The one move out of the store is not
// spent on an entry that could not be read.
Result<std::optional<std::string>> reclaim_crm_refresh_token(const std::filesystem::path& data_folder);
// At sign-out: deletes refresh-token and the credential entries (with encryption off, only at the
// first sign-out of a data folder; while it is unknown, every time, and the one-time marker waits).
void sweep_credentials(const std::filesystem::path& data_folder);

// --- The encryption setting -----------------------------------------------------------------------

// Moves the CRM refresh token between its file and the credential store as `encrypt` asks, and
// drops the local cache. Failures are logged; the switch (shell/local_encryption.hpp) ends on only if
// the store took the token. Registered as the shell's local-encryption hook at start-up.
void apply_local_encryption(const std::filesystem::path& data_folder, bool encrypt);

}  // namespace vantrel::api
