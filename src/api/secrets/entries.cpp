// The session's credential entries, read and deleted in the store the record names.

#include <fmt/format.h>

#include <algorithm>

#include "api/secrets/internal.hpp"
#include "shell/log.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;

namespace secrets {

// Looks only in the store that `where` names and never falls back to the other, so an entry
// recorded in the keyring fails while the keyring is unreached instead of reading as absent.
Result<std::optional<std::string>> read_entry(std::string_view where, std::string_view name,
                                              std::string_view session) {
  // The store is asked under the session's name for the entry, while failure sentences carry the
  // plain `name`.
  const std::string stored = name_in_store(name, session);
  const bool keyring = opened_keyring();
  std::shared_ptr<platform::CredentialStore> store;
  if (where == kInKeyring) {
    if (!keyring)
      return fail(fmt::format("the credential entry {} could not be read: {}", name, unreached_keyring()));
    auto opened = keychain_entry(name);
    if (!opened) return readable_secret(name, std::unexpected(opened.error()));
    store = *opened;
  } else {
    // The owner-only files are a separate store only when the keyring opened; otherwise
    // keychain_entry supplies the store, and its failure becomes null.
    store = keyring ? owner_only_files() : keychain_entry(name).value_or(nullptr);
    if (!store)
      return fail(fmt::format("the credential entry {} could not be read: no owner-only files", name));
  }
  return readable_secret(name, store->get(stored));
}

// Chooses the store as read_entry does; kCrmRefreshTokenEntry serves only to obtain it, and the
// caller names the entry to delete.
std::shared_ptr<platform::CredentialStore> store_for(std::string_view where, std::string& why) {
  const bool keyring = opened_keyring();
  if (where == kInKeyring) {
    if (!keyring) {
      why = unreached_keyring();
      return nullptr;
    }
    return keychain_entry(kCrmRefreshTokenEntry).value_or(nullptr);
  }
  auto files = keyring ? owner_only_files() : keychain_entry(kCrmRefreshTokenEntry).value_or(nullptr);
  if (!files) why = "no owner-only files are kept";
  return files;
}

void clear_ended_now(const fs::path& data_folder) {
  std::vector<EndedEntry> ended;
  {
    // The lock ends with this block, so the store calls below work on a copy without holding it.
    std::lock_guard lock(record_mutex());
    auto record = read_record(data_folder);
    if (!record || !*record) return;
    ended = (*record)->ended;
  }
  std::vector<EndedEntry> cleared;
  for (const auto& e : ended) {
    std::string why;
    auto store = store_for(e.in, why);
    if (store) {
      // A locked keyring may report a deletion it did not make: the entry counts as gone once the
      // store says it holds none.
      auto removed = store->remove(e.name());
      auto left = removed ? store->get(e.name())
                          : Result<std::optional<std::string>>(std::unexpected(removed.error()));
      // True only when the read succeeded and found nothing; a failed removal, a failed read or a
      // value still present keeps the entry in the record.
      if (left && !*left) {
        cleared.push_back(e);
        continue;
      }
      why = left ? std::string("it is still there after its deletion") : left.error().message;
    }
    log::warn(
        fmt::format("secrets: {} of a session that ended is still in the {} ({}); it is deleted once that "
                    "store answers",
                    e.entry, e.in, why));
  }
  if (cleared.empty()) return;
  RecordTurn turn(data_folder);
  // Read afresh, because the record may have changed while no lock was held. If A and B were
  // copied, B was cleared and C was added meanwhile, A and C stay.
  auto record = read_record(data_folder);
  if (!record || !*record) return;
  auto& left = (*record)->ended;
  std::erase_if(left, [&](const EndedEntry& e) {
    return std::find(cleared.begin(), cleared.end(), e) != cleared.end();
  });
  if (auto written = write_record(turn, data_folder, **record); !written)
    log::warn(fmt::format("secrets: could not write {}: {}", kSessionSecretsFile, written.error().message));
}

}  // namespace secrets

// The task holds its own copy of the folder path, so it does not depend on the caller's reference.
void clear_ended_entries(const fs::path& data_folder) {
  // The store is opened here too, so the run soon knows whether the keyring answered (the switch asks).
  if (!secrets::submit_to_secrets_thread([data_folder] {
        (void)keychain_entry(kCrmRefreshTokenEntry);
        secrets::clear_ended_now(data_folder);
      }))
    log::warn(
        "secrets: the entries of ended sessions are deleted by a later run (no thread could be started)");
}

}  // namespace vantrel::api
