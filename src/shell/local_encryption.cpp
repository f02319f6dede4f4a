#include "shell/local_encryption.hpp"

#include <atomic>
#include <mutex>

#include "shell/saves_in_flight.hpp"

namespace vantrel::shell {

namespace {

std::atomic<bool> encryption_switch{false};
std::atomic<bool> encryption_known{true};

std::mutex hook_mutex;  // guards the_hook and the_refusal
LocalEncryptionHook the_hook;
LocalEncryptionRefusal the_refusal;

}  // namespace

bool local_encryption() {
  return encryption_switch.load();
}

void set_local_encryption(bool on) {
  encryption_switch.store(on);
  encryption_known.store(true);
}

bool local_encryption_known() {
  return encryption_known.load();
}

void set_local_encryption_unknown() {
  encryption_switch.store(false);
  encryption_known.store(false);
}

void set_local_encryption_hook(LocalEncryptionHook hook) {
  std::lock_guard lock(hook_mutex);
  the_hook = std::move(hook);
}

void set_local_encryption_refusal(LocalEncryptionRefusal refusal) {
  std::lock_guard lock(hook_mutex);
  the_refusal = std::move(refusal);
}

std::optional<std::string> local_encryption_refusal(const std::filesystem::path& data_folder, bool encrypt) {
  LocalEncryptionRefusal refusal;
  {
    std::lock_guard lock(hook_mutex);
    refusal = the_refusal;
  }
  if (!refusal) return std::nullopt;
  return refusal(data_folder, encrypt);
}

bool switch_local_encryption(const std::filesystem::path& data_folder, bool encrypt) {
  if (!local_encryption_known()) return local_encryption();
  // The token is recorded where it goes before it moves: an end that cut the move short would leave
  // the record naming a store that holds nothing yet.
  const SaveInFlight saving;
  LocalEncryptionHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = the_hook;
  }
  if (hook) {
    hook(data_folder, encrypt);
  } else {
    set_local_encryption(encrypt);
  }
  return local_encryption();
}

}  // namespace vantrel::shell
