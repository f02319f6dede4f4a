#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::platform {

// Secrets kept outside the process: named entries of one service (the application identifier, or
// a text derived from it). Every call may block on the desktop's secret store and belongs on a
// worker thread. Failures are sentences without the secret in them.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored bytes, or nothing when the entry does not exist.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Stores the bytes under the name, replacing an older entry.
  virtual Result<void> set(std::string_view name, std::string_view secret) = 0;
  // Deletes the entry. An entry that does not exist counts as deleted.
  virtual Result<void> remove(std::string_view name) = 0;
};

// Entries as owner-only files, for desktops where no Secret Service answers: one file (0600) per
// entry in <data folder>/credentials/<service>/, both folders owner-only (0700). Names are encoded
// so that no entry name can reach outside its folder.
class FileCredentialStore final : public CredentialStore {
 public:
  FileCredentialStore(const std::filesystem::path& data_folder, std::string_view service);

  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::string_view secret) override;
  Result<void> remove(std::string_view name) override;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path entry_path(std::string_view name) const;

  // From now on this store stands in for a Secret Service that is there but did not answer (`why`):
  // an entry it does not hold may be in that service, so get fails with `why` instead of answering
  // nothing. Entries it holds are read as ever.
  void stand_in_for(std::string why) { unanswered_ = std::move(why); }

  // Deletes the temporary files that entry writes killed mid-way left in the folders of every service
  // under the open data folder (remove_abandoned_temporary_files, folder by folder, for names an entry's
  // file can have), never through a link. Answers how many.
  static int remove_abandoned_writes(int data_folder);

 private:
  std::filesystem::path folder_;
  std::optional<std::string> unanswered_;
};

// Entries held in memory, for tests. Each operation can be told to refuse with a sentence.
class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { get, set, remove };

  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::string_view secret) override;
  Result<void> remove(std::string_view name) override;

  // From now on `operation` fails with `sentence` and changes nothing; `accept` undoes it.
  void refuse(Operation operation, std::string sentence);
  void accept(Operation operation);

  std::map<std::string, std::string> entries() const;

 private:
  std::optional<std::string> refusal(Operation operation) const;

  mutable std::mutex mutex_;  // guards both maps
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<Operation, std::string> refusals_;
};

// Entries in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret.
// Each item carries the attributes "service" and "entry"; its label is "{entry}.{service}".
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service);

  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::string_view secret) override;
  Result<void> remove(std::string_view name) override;

 private:
  std::string service_;
};

inline constexpr std::chrono::milliseconds kSecretServiceProbeTimeout{1500};

// Why no Secret Service answered.
struct NoSecretService {
  // "no session bus is running", or the bus's own answer.
  std::string message;
  // The bus has one (running, or one it starts on demand) that did not answer in time or failed, as a
  // keyring still starting at login does: the entries it holds are not known.
  bool may_hold_entries = false;
};

// Whether a Secret Service answers on the session bus within `timeout`. An absent bus is never started
// for this.
std::expected<void, NoSecretService> probe_secret_service(
    std::chrono::milliseconds timeout = kSecretServiceProbeTimeout);

struct CredentialStoreChoice {
  std::unique_ptr<CredentialStore> store;
  // Set when the file store stands in for the Secret Service: the one warning the caller reports.
  std::optional<std::string> warning;
};

// The Secret Service when one answers, else the file store under `data_folder` with a warning; the
// file store stands in for a Secret Service that may hold entries but did not answer.
CredentialStoreChoice open_credential_store(const std::filesystem::path& data_folder,
                                            std::string_view service,
                                            std::chrono::milliseconds timeout = kSecretServiceProbeTimeout);

}  // namespace vantrel::platform
