// A renewed CRM refresh token kept in a credential store: the keyring, or the owner-only files where
// the keyring does not take it.

#include <fmt/format.h>

#include "api/secrets/internal.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api::secrets {

namespace fs = std::filesystem;

namespace {

// Keeps the token in the owner-only files, recorded there, with the keyring's entry listed to delete:
// a write the keyring did not answer in time may have stored it all the same.
Result<void> keep_in_owner_only_files(const fs::path& data_folder, std::string_view token,
                                      std::string_view why) {
  auto files = owner_only_files();
  if (!files) return fail(std::string(why));
  if (auto kept = files->set(kCrmRefreshTokenEntry, token); !kept)
    return fail(
        fmt::format("{}; the owner-only files did not take it either: {}", why, kept.error().message));
  if (auto noted = record_crm_place(data_folder, kInOwnerOnlyFiles, kInKeyring); !noted)
    return fail(
        fmt::format("{}; {} could not be written: {}", why, kSessionSecretsFile, noted.error().message));
  log::warn(
      fmt::format("secrets: the keyring did not take the renewed CRM refresh token ({}); it is kept in the "
                  "owner-only files "
                  "until the keyring answers",
                  why));
  return {};
}

}  // namespace

Result<void> keep_in_credential_store(const fs::path& data_folder, std::string_view where,
                                      std::string_view token) {
  const bool to_keyring =
      where == kInKeyring || (where == kInOwnerOnlyFiles && shell::local_encryption() && opened_keyring());
  std::string why;
  if (!to_keyring) {
    auto store = store_for(where, why);
    if (!store) return fail(std::move(why));
    return store->set(kCrmRefreshTokenEntry, token);
  }
  auto keyring = store_for(kInKeyring, why);
  Result<void> kept = keyring ? keyring->set(kCrmRefreshTokenEntry, token) : fail(std::move(why));
  if (!kept) return keep_in_owner_only_files(data_folder, token, kept.error().message);
  if (where == kInKeyring) return kept;
  // Back in the keyring: recorded there before the copy in the owner-only files goes, which stays
  // listed to delete should that fail.
  if (auto noted = record_crm_place(data_folder, kInKeyring, kInOwnerOnlyFiles); !noted) return kept;
  if (auto files = owner_only_files()) (void)files->remove(kCrmRefreshTokenEntry);
  return kept;
}

}  // namespace vantrel::api::secrets
