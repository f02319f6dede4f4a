// A renewed CRM refresh token kept in a credential store: the keyring, or the owner-only files where
// the keyring does not take it.

#include <fmt/format.h>

#include "api/secrets/internal.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api::secrets {

namespace fs = std::filesystem;

namespace {

// The entry that holds the session's CRM refresh token as the record names it now (an earlier build's
// shared name included, until it is moved), and the session's own name, which a new place takes. A
// folder an earlier build left, not yet recorded, has it where that build put it.
struct SessionEntry {
  EndedEntry current{std::string(kCrmRefreshTokenEntry), {}, {}};
  std::string session;
};

SessionEntry session_entry(const fs::path& data_folder) {
  std::lock_guard lock(record_mutex());
  auto record = read_record(data_folder);
  if (!record || !*record) return {};
  return {crm_entry_ended(**record), (*record)->session};
}

// Keeps the token in the owner-only files under the session's own name, recorded there, with the
// keyring's entry `possible_copy` listed to delete: a write the keyring did not answer in time may have
// stored it all the same. A folder without a session yet is recorded first, which gives it one.
Result<void> keep_in_owner_only_files(const fs::path& data_folder, const SessionEntry& entry,
                                      const EndedEntry& possible_copy, std::string_view token,
                                      std::string_view why) {
  auto files = owner_only_files();
  if (!files) return fail(std::string(why));
  // A sign-out or sign-in that came while the keyring was silent ended the session: its entry written
  // here is then listed as ended, not recorded as the newer session's.
  auto record = [&] {
    return record_crm_place(data_folder, kInOwnerOnlyFiles, {possible_copy}, entry.session);
  };
  std::string name = name_in_store(kCrmRefreshTokenEntry, entry.session);
  if (entry.session.empty()) {
    auto noted = record();
    if (!noted)
      return fail(
          fmt::format("{}; {} could not be written: {}", why, kSessionSecretsFile, noted.error().message));
    name = noted->name();
  }
  if (auto kept = files->set(name, token); !kept)
    return fail(
        fmt::format("{}; the owner-only files did not take it either: {}", why, kept.error().message));
  if (!entry.session.empty()) {
    if (auto noted = record(); !noted)
      return fail(
          fmt::format("{}; {} could not be written: {}", why, kSessionSecretsFile, noted.error().message));
  }
  log::warn(
      fmt::format("secrets: the keyring did not take the renewed CRM refresh token ({}); it is kept in the "
                  "owner-only files until the keyring answers",
                  why));
  return {};
}

}  // namespace

Result<void> keep_in_credential_store(const fs::path& data_folder, std::string_view where,
                                      std::string_view token) {
  const SessionEntry entry = session_entry(data_folder);
  const bool to_keyring =
      where == kInKeyring || (where == kInOwnerOnlyFiles && shell::local_encryption() && opened_keyring());
  std::string why;
  if (!to_keyring) {
    auto store = store_for(where, why);
    if (!store) return fail(std::move(why));
    return store->set(entry.current.name(), token);
  }
  // Renewed in place where the keyring holds it; back into the keyring under the session's own name.
  const EndedEntry in_keyring =
      where == kInKeyring
          ? EndedEntry{std::string(kCrmRefreshTokenEntry), std::string(kInKeyring), entry.current.session}
          : EndedEntry{std::string(kCrmRefreshTokenEntry), std::string(kInKeyring), entry.session};
  auto keyring = store_for(kInKeyring, why);
  Result<void> kept = keyring ? keyring->set(in_keyring.name(), token) : fail(std::move(why));
  if (!kept) return keep_in_owner_only_files(data_folder, entry, in_keyring, token, kept.error().message);
  if (where == kInKeyring) return kept;
  // Back in the keyring: recorded there before the copy in the owner-only files goes, which stays
  // listed to delete should that fail.
  const EndedEntry in_files{std::string(kCrmRefreshTokenEntry), std::string(kInOwnerOnlyFiles),
                            entry.current.session};
  if (auto noted = record_crm_place(data_folder, kInKeyring, {in_files}, entry.session); !noted) return kept;
  if (auto files = owner_only_files()) (void)files->remove(in_files.name());
  return kept;
}

}  // namespace vantrel::api::secrets
