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

// Why a credential store could not answer. An entry the store answered it does not hold is not a
// failure: it is "nothing" in a successful answer.
enum class CredentialFault {
  // The store could not be reached: no session bus, a bus address whose socket is gone, or no
  // Secret Service registered on the bus.
  unreachable,
  // The service answered, but the keyring that holds (or may hold) the entry is locked: whether the
  // entry is there is not known until someone unlocks it.
  locked,
  // The store did not answer within kCredentialStoreTimeout.
  timed_out,
  // The store answered with a refusal or an error of its own.
  refused,
  // The entry is there but what it holds is not a secret: empty, holding a NUL byte, or not readable.
  unreadable,
  // More than one item is the entry: which holds its secret cannot be told.
  ambiguous,
};

struct CredentialFailure {
  CredentialFault fault = CredentialFault::refused;
  std::string message;
};

template <class T>
using CredentialResult = std::expected<T, CredentialFailure>;

// The longest any one call to the desktop's Secret Service may take, connecting, starting the
// service and unlocking included; past it the call fails as timed out. A keyring that answers takes
// milliseconds.
inline constexpr std::chrono::milliseconds kCredentialStoreTimeout{4000};

enum class CredentialStoreKind {
  secret_service,  // the desktop's Secret Service
  file,            // owner-only files in the data folder
  memory,          // held in memory (tests)
};

// Secrets kept outside the process: named entries of one service (the application identifier, or
// a text derived from it). Every call may block on the desktop's secret store (never longer than
// kCredentialStoreTimeout) and belongs on a worker thread. Failures are sentences without the secret
// in them. A secret is non-empty and holds no NUL byte: an entry that holds anything else is
// unreadable, and none is written.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual CredentialStoreKind kind() const = 0;

  // The stored secret, nothing when the store answered that the entry does not exist, or why it
  // could not tell.
  virtual CredentialResult<std::optional<std::string>> read(std::string_view name) = 0;
  // Stores the secret under the name, replacing an older entry.
  virtual CredentialResult<void> write(std::string_view name, std::string_view secret) = 0;
  // Deletes the entry. An entry that does not exist counts as deleted; one that may exist but could
  // not be reached (a locked keyring) is a failure.
  virtual CredentialResult<void> erase(std::string_view name) = 0;

  // The same with the failure as a sentence only.
  Result<std::optional<std::string>> get(std::string_view name);
  Result<void> set(std::string_view name, std::string_view secret);
  Result<void> remove(std::string_view name);
};

// Whether `secret` can be a stored secret: not empty, no NUL byte.
bool is_secret_text(std::string_view secret);

// Entries as owner-only files, for desktops where no Secret Service answers: one file (0600) per
// entry in <data folder>/credentials/<service>/, both folders owner-only (0700). Names are encoded
// so that no entry name can reach outside its folder.
class FileCredentialStore final : public CredentialStore {
 public:
  FileCredentialStore(const std::filesystem::path& data_folder, std::string_view service);

  CredentialStoreKind kind() const override { return CredentialStoreKind::file; }
  CredentialResult<std::optional<std::string>> read(std::string_view name) override;
  CredentialResult<void> write(std::string_view name, std::string_view secret) override;
  CredentialResult<void> erase(std::string_view name) override;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path entry_path(std::string_view name) const;

  // From now on this store stands in for a Secret Service that is there but did not answer (`why`):
  // an entry it does not hold may be in that service, so read fails with `why` instead of answering
  // nothing. Entries it holds are read as ever.
  void stand_in_for(CredentialFailure why) { unanswered_ = std::move(why); }

  // Deletes the temporary files that entry writes killed mid-way left in the folders of every service
  // under the open data folder (remove_abandoned_temporary_files, folder by folder, for names an entry's
  // file can have), never through a link. Answers how many.
  static int remove_abandoned_writes(int data_folder);

 private:
  std::filesystem::path folder_;
  std::optional<CredentialFailure> unanswered_;
};

// Entries held in memory, for tests. Each operation can be told to refuse with a sentence.
class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { get, set, remove };

  CredentialStoreKind kind() const override { return CredentialStoreKind::memory; }
  CredentialResult<std::optional<std::string>> read(std::string_view name) override;
  CredentialResult<void> write(std::string_view name, std::string_view secret) override;
  CredentialResult<void> erase(std::string_view name) override;

  // From now on `operation` fails with `sentence` (as `fault`) and changes nothing; `accept` undoes it.
  void refuse(Operation operation, std::string sentence, CredentialFault fault = CredentialFault::refused);
  void accept(Operation operation);

  std::map<std::string, std::string> entries() const;

 private:
  std::optional<CredentialFailure> refusal(Operation operation) const;

  mutable std::mutex mutex_;  // guards both maps
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<Operation, CredentialFailure> refusals_;
};

// Entries in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret, in
// its default collection. Each item carries the attributes "service" and "entry" (and libsecret's
// schema name); its label is "{entry}.{service}". Only an item whose attributes are exactly those is
// the entry: one with more is another program's and is never read, replaced or deleted, and two that
// fit are `ambiguous`. Every call opens its own connection to the session bus (never launching a bus,
// never sharing one that may since have gone) and ends within kCredentialStoreTimeout. No call
// prompts to unlock a keyring: an entry in a locked keyring, or one that may be there because the
// default keyring is locked, is a `locked` failure, never absent.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service,
                              std::chrono::milliseconds timeout = kCredentialStoreTimeout);

  CredentialStoreKind kind() const override { return CredentialStoreKind::secret_service; }
  CredentialResult<std::optional<std::string>> read(std::string_view name) override;
  CredentialResult<void> write(std::string_view name, std::string_view secret) override;
  CredentialResult<void> erase(std::string_view name) override;

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
};

inline constexpr std::chrono::milliseconds kSecretServiceProbeTimeout{1500};

// Why no Secret Service answered.
struct NoSecretService {
  // "no session bus is running", or the bus's own answer.
  std::string message;
  // The bus has one (running, or one it starts on demand) that did not answer in time or failed, as a
  // keyring still starting at login does: the entries it holds are not known.
  bool may_hold_entries = false;
  // unreachable: no bus, a bus that did not answer, or no Secret Service registered on it;
  // timed_out or refused: one is there and did not answer, or failed.
  CredentialFault fault = CredentialFault::unreachable;
};

// Whether a Secret Service answers on the session bus within `timeout`. An absent bus is never started
// for this.
std::expected<void, NoSecretService> probe_secret_service(
    std::chrono::milliseconds timeout = kSecretServiceProbeTimeout);

struct CredentialStoreChoice {
  std::unique_ptr<CredentialStore> store;
  // Set when the file store stands in for the Secret Service: the one warning the caller reports.
  std::optional<std::string> warning;
  // Set when no Secret Service answered: why. The file store then answers for entries it holds; an
  // entry written to the Secret Service by an earlier run is out of reach for this one, whatever the
  // file store says (the caller knows where it put its secrets).
  std::optional<NoSecretService> unreached;
};

// The Secret Service when one answers, else the file store under `data_folder` with a warning; the
// file store stands in for a Secret Service that may hold entries but did not answer.
CredentialStoreChoice open_credential_store(const std::filesystem::path& data_folder,
                                            std::string_view service,
                                            std::chrono::milliseconds timeout = kSecretServiceProbeTimeout);

}  // namespace vantrel::platform
