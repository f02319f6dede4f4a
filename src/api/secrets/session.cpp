// The session's secrets as a sign-in, a sign-out, the restore and a renewal see them.

#include <fmt/format.h>

#include "api/secrets/internal.hpp"
#include "platform/files.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;
using namespace secrets;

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
      [data_folder, where = *where, token = std::string(token)]() -> Result<void> {
        return keep_in_credential_store(data_folder, where, token);
      },
      Result<void>(fail(std::string(kClosing))), AtClose::keep_waiting);
}

}  // namespace vantrel::api
