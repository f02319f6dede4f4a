#pragma once

// The names of what the program keeps in its data folder: the two JSON files of the shell
// (shell/settings_files.hpp), and the session's token files and one-time markers, which the backend
// client writes and reads (api/token_store.hpp).

#include <array>
#include <string_view>

namespace vantrel::shell {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSettingsSetAside = "settings.json.unreadable";
inline constexpr std::string_view kStateFile = "state.json";

inline constexpr std::string_view kAppRefreshTokenFile = "app-refresh-token";
inline constexpr std::string_view kCrmRefreshTokenFile = "refresh-token";
inline constexpr std::string_view kDeviceTokenFile = "device-token";
inline constexpr std::string_view kKeychainReclaimedFile = "keychain-reclaimed";
inline constexpr std::string_view kKeychainSweptFile = "keychain-swept";
inline constexpr std::string_view kSessionSecretsFile = "session-secrets.json";
// Written with the first session-secrets.json and never removed: the folder is this program's, so a
// folder without the record is not read as an earlier build left it.
inline constexpr std::string_view kSecretsRecordedFile = "secrets-recorded";
inline constexpr std::string_view kCacheKeyFile = "cache-key";
inline constexpr std::string_view kCacheFolder = "cache";
// Together the data folder's one lock over the session's tokens (api/token_store.hpp), held (flock) by
// the program whose exchange rotates, replaces or ends them. An earlier build takes one of them alone.
inline constexpr std::string_view kAppRenewalLockFile = "app-refresh-token.lock";
inline constexpr std::string_view kCrmRenewalLockFile = "crm-refresh-token.lock";
// Links "kept-token.{session}.{app|crm}" whose target is the runtime folder that keeps a renewed token
// the data folder did not take (a full disk), for every later start to find it there.
inline constexpr std::string_view kKeptTokenLink = "kept-token";
// The refresh tokens of sessions that ended here whose sign-out the platform has not taken yet, one a line:
// sent again until it does (api/ended_sessions.hpp), and read by nothing else.
inline constexpr std::string_view kEndedTokensFile = "ended-tokens";

// Every file written there through a temporary file renamed over it. Only temporary files of these
// names are ever taken for what a killed write left; any other file is someone else's.
inline constexpr std::array kFilesWrittenWhole = {
    kSettingsFile,          kStateFile,         kAppRefreshTokenFile, kCrmRefreshTokenFile, kDeviceTokenFile,
    kKeychainReclaimedFile, kKeychainSweptFile, kSessionSecretsFile,  kSecretsRecordedFile, kEndedTokensFile};

}  // namespace vantrel::shell
