// The session's secrets as a sign-in, a sign-out, the restore and a renewal see them.

#include <fmt/format.h>

#include "api/secrets/internal.hpp"
#include "platform/files.hpp"
#include "shell/local_encryption.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;
using namespace secrets;

Result<FolderSession> end_stored_session(const fs::path& data_folder,
                                         const std::optional<std::string>& signed_in_as,
                                         const shell::SessionAccount& unrecorded,
                                         const std::optional<std::string>& ending,
                                         const std::function<void()>& while_held) {
  RecordTurn turn(data_folder);
  auto old = read_record(data_folder);
  // A record that could not be read names no session to compare: it is ended whatever it holds.
  if (ending && old && (*old ? (*old)->session : std::string()) != *ending)
    return fail(std::string(kAnotherSessionNow));
  SecretsRecord record;
  record.session = new_session_id();
  const shell::SessionAccount& was = old && *old && (*old)->account ? *(*old)->account : unrecorded;
  if (signed_in_as) {
    record.account = was;
    record.account->email = *signed_in_as;
  } else {
    record.account = shell::SessionAccount{.email = was.email};
  }
  if (old && *old) {
    record.ended = (*old)->ended;
    if (auto where = (*old)->crm_in; where && *where != kInFile) {
      const EndedEntry crm = crm_entry_ended(**old);
      add_ended(record, crm.entry, crm.in, crm.session);
    }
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
  auto written = write_record(turn, data_folder, record);
  if (written) (void)platform::remove_file(in(data_folder, kCrmRefreshTokenFile));
  if (while_held) while_held();
  if (!written) return std::unexpected(written.error());
  return FolderSession{record.session, record.account};
}

Result<bool> while_folder_holds(const fs::path& data_folder, std::string_view session,
                                const std::function<void()>& then) {
  RecordTurn turn(data_folder);
  auto record = read_record(data_folder);
  if (!record) return std::unexpected(record.error());
  if ((*record ? (*record)->session : std::string()) != session) return false;
  then();
  return true;
}

Result<FolderSession> read_folder_session(const fs::path& data_folder) {
  std::lock_guard lock(record_mutex());
  auto record = read_record(data_folder);
  if (!record) return std::unexpected(record.error());
  if (!*record) return FolderSession{};
  return FolderSession{(*record)->session, (*record)->account};
}

Result<bool> record_session_account(const fs::path& data_folder, std::string_view session,
                                    const shell::SessionAccount& account) {
  RecordTurn turn(data_folder);
  auto read = read_record(data_folder);
  if (!read) return fail(std::move(read.error().message));
  if (!*read || (*read)->session != session) return false;
  // A record an earlier build wrote names no account, and that build writes the address to state.json
  // after it: until state.json names one, no account is recorded, so none is ever read without its address.
  if (!(*read)->account && account.email.empty()) return false;
  if ((*read)->account == account) return true;
  (*read)->account = account;
  if (auto written = write_record(turn, data_folder, **read); !written) return std::unexpected(written.error());
  return true;
}

namespace {

// Whether a run that could not read every place an earlier build may have left the CRM token loses
// nothing by going on without it: there is no session marker (no session to restore), or, with local
// encryption off, the app-service token keeps the session for this run while the one move out of the
// keyring waits for a run that reaches it. A session that would be ended waits instead. A session file
// that could not be read stops the restore by itself, which names it.
bool loses_nothing_without_crm_token(const fs::path& data_folder) {
  auto marker = read_token_file_checked(in(data_folder, kDeviceTokenFile));
  if (!marker || !*marker) return true;
  if (shell::local_encryption()) return false;
  auto app_token = read_token_file_checked(in(data_folder, kAppRefreshTokenFile));
  return !app_token || *app_token;
}

// The record names a store that answered that it holds no entry of the session: the token is taken from
// its file when the file holds it, and recorded there, the store's entry listed to delete in case it
// turns up. On the store's thread.
Result<StoredCrmToken> crm_token_left_in_its_file(const fs::path& data_folder, const EndedEntry& entry) {
  const auto none = [&] {
    return fail(fmt::format("the {} answered that it holds no {}, where the session keeps it", entry.in,
                            kCrmRefreshTokenEntry));
  };
  // A switch under way, here or in another program, has recorded the store and not moved the token
  // yet: the file goes once the store takes it. Only a switch that holds the folder's lock no longer
  // was cut short. Not waited for: the switch itself waits on this thread.
  const auto lock = lock_session_tokens(data_folder, false);
  if (!lock) return none();
  auto from_file = read_token_file_checked(in(data_folder, kCrmRefreshTokenFile));
  if (!from_file || !*from_file) return none();
  if (auto recorded = record_crm_place(data_folder, kInFile, {entry}); !recorded) {
    log::warn(fmt::format("secrets: could not write {}: {}", kSessionSecretsFile, recorded.error().message));
    return none();
  }
  log::warn(
      fmt::format("secrets: the {} holds no {} where {} says the session keeps it, and {} does (a move "
                  "into the {} was cut short): the session's token is taken from {}",
                  entry.in, kCrmRefreshTokenEntry, kSessionSecretsFile, kCrmRefreshTokenFile, entry.in,
                  kCrmRefreshTokenFile));
  StoredCrmToken found;
  found.token = std::move(*from_file);
  return found;
}

// The CRM refresh token of a folder without a record: on the store's thread.
Result<StoredCrmToken> unrecorded_crm_refresh_token(const fs::path& data_folder) {
  StoredCrmToken found;
  found.unrecorded = true;
  const fs::path token_file = in(data_folder, kCrmRefreshTokenFile);
  if (recorded_before(data_folder)) {
    // This program's folder, its record since removed: the entries in the stores may be of sessions that
    // ended, and none is taken for the current one. Only the file can be this session's, since every
    // session's end deletes it.
    auto token = read_token_file_checked(token_file);
    if (!token)
      return fail(fmt::format("{} could not be read: {}", kCrmRefreshTokenFile, token.error().message));
    found.token = std::move(*token);
    if (found.token) found.place = std::string(kInFile);
    return found;
  }
  // As an earlier build left the folder: read wherever it may have left the token.
  auto reclaimed = reclaim_earlier_crm_token(data_folder);
  if (!reclaimed) return fail(std::move(reclaimed.error().message));
  if (reclaimed->untold) {
    // Nothing is recorded while a place the token may be in was not read: a later run reads it again.
    found.unrecorded = false;
    if (loses_nothing_without_crm_token(data_folder)) return found;
    return fail(std::move(*reclaimed->untold));
  }
  found.token = std::move(reclaimed->token);
  found.place = std::move(reclaimed->place);
  return found;
}

}  // namespace

Result<StoredCrmToken> stored_crm_refresh_token(const fs::path& data_folder) {
  return on_secrets_thread(
      [data_folder]() -> Result<StoredCrmToken> {
        std::optional<SecretsRecord> record;
        {
          std::lock_guard lock(record_mutex());
          auto read = read_record(data_folder);
          if (!read) return fail(std::move(read.error().message));
          record = std::move(*read);
          // A record written before the folder was marked with it gets the mark now.
          if (record) mark_recorded(data_folder);
        }
        StoredCrmToken found;
        if (!record) return unrecorded_crm_refresh_token(data_folder);
        const auto where = current_crm_place(*record);
        if (!where) {
          if (record->crm_in)
            log::warn(
                fmt::format("secrets: {} keeps the CRM refresh token of another session than its own, "
                            "so this session has none",
                            kSessionSecretsFile));
          return found;
        }
        if (*where == kInFile) {
          auto token = read_token_file_checked(in(data_folder, kCrmRefreshTokenFile));
          if (!token)
            return fail(fmt::format("{} could not be read: {}", kCrmRefreshTokenFile, token.error().message));
          found.token = std::move(*token);
          return found;
        }
        const EndedEntry entry = crm_entry_ended(*record);
        auto token = read_entry(entry.in, entry.entry, entry.session);
        if (!token) return fail(std::move(token.error().message));
        // The session's token was put there: a store that says it has none cannot tell (a keyring that
        // came back locked answers so), and nothing is ended on its word. Unless its file still holds
        // it: the record names the store before the token moves there, and the file goes only once the
        // store took it, so a move cut short (the program ended, the store never answered) left it there.
        if (!*token) return crm_token_left_in_its_file(data_folder, entry);
        found.token = std::move(*token);
        own_shared_crm_entry(data_folder);
        return found;
      },
      Result<StoredCrmToken>(fail(std::string(kClosing))));
}

std::optional<std::string> adopt_stored_session(const fs::path& data_folder, const StoredCrmToken& found,
                                                const shell::SessionAccount& account) {
  if (!found.unrecorded) return std::nullopt;
  RecordTurn turn(data_folder);
  auto existing = read_record(data_folder);
  if (!existing || *existing) return std::nullopt;
  SecretsRecord record;
  record.session = new_session_id();
  record.account = account;
  if (found.place) {
    record.crm_in = found.place;
    record.crm_session = record.session;
    // Where the earlier build put it: under the one name it gave the entry of every data folder.
    record.crm_shared = *found.place != kInFile;
  }
  if (auto written = write_record(turn, data_folder, record); !written) {
    log::warn(fmt::format("secrets: could not write {}: {}", kSessionSecretsFile, written.error().message));
    return std::nullopt;
  }
  if (found.place == kInKeyring &&
      !submit_to_secrets_thread([data_folder] { own_shared_crm_entry(data_folder); }))
    log::warn(
        "secrets: the session's token is moved to an entry of its own by a later run (no thread could be "
        "started)");
  return record.session;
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
