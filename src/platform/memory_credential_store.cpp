/*
 * Keeps secrets in a map in this process's memory, and lets a caller make an operation fail with a
 * chosen sentence. Reading, writing and erasing take the one mutex, look for a refusal set for
 * their operation, and touch the entries only when there is none. Entries and refusals share that
 * mutex.
 */
#include "platform/credential_store.hpp"

namespace vantrel::platform {

// Does not lock, so the caller must hold mutex_ already. The failure is returned as a copy: it
// stays set and meets later calls too, until accept removes it.
std::optional<CredentialFailure> MemoryCredentialStore::refusal(Operation operation) const {
  const auto found = refusals_.find(operation);
  if (found == refusals_.end()) return std::nullopt;
  return found->second;
}

CredentialResult<std::optional<std::string>> MemoryCredentialStore::read(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(Operation::get)) return std::unexpected(std::move(*refused));
  const auto found = entries_.find(name);
  // A name without an entry is a success that holds no value, not a failure.
  if (found == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(found->second);
}

CredentialResult<void> MemoryCredentialStore::write(std::string_view name, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(Operation::set)) return std::unexpected(std::move(*refused));
  if (!is_secret_text(secret))
    return std::unexpected(CredentialFailure{CredentialFault::refused,
                                             "An empty secret, or one holding a NUL byte, is not stored"});
  entries_.insert_or_assign(std::string(name), std::string(secret));
  return {};
}

CredentialResult<void> MemoryCredentialStore::erase(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(Operation::remove)) return std::unexpected(std::move(*refused));
  // Erasing a name that has no entry succeeds as well.
  if (const auto found = entries_.find(name); found != entries_.end()) entries_.erase(found);
  return {};
}

void MemoryCredentialStore::refuse(Operation operation, std::string sentence, CredentialFault fault) {
  std::lock_guard lock(mutex_);
  refusals_.insert_or_assign(operation, CredentialFailure{fault, std::move(sentence)});
}

void MemoryCredentialStore::accept(Operation operation) {
  std::lock_guard lock(mutex_);
  refusals_.erase(operation);
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace vantrel::platform
