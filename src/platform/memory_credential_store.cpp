#include "platform/credential_store.hpp"

namespace vantrel::platform {

std::optional<std::string> MemoryCredentialStore::refusal(Operation operation) const {
  const auto found = refusals_.find(operation);
  if (found == refusals_.end()) return std::nullopt;
  return found->second;
}

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(Operation::get)) return fail(*refused);
  const auto found = entries_.find(name);
  if (found == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(found->second);
}

Result<void> MemoryCredentialStore::set(std::string_view name, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(Operation::set)) return fail(*refused);
  entries_.insert_or_assign(std::string(name), std::string(secret));
  return {};
}

Result<void> MemoryCredentialStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(Operation::remove)) return fail(*refused);
  if (const auto found = entries_.find(name); found != entries_.end()) entries_.erase(found);
  return {};
}

void MemoryCredentialStore::refuse(Operation operation, std::string sentence) {
  std::lock_guard lock(mutex_);
  refusals_.insert_or_assign(operation, std::move(sentence));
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
