#pragma once

// The local-encryption switch. The setting belongs to the shell; the secrets it governs (the CRM
// refresh token, the row cache key) belong to the session above it, which registers what turning
// the switch does at start-up. The shell therefore flips the switch without knowing the session.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantrel::shell {

// One process-wide flag, off at start; set from the settings when the session state is loaded and
// changed by switch_local_encryption. While on, the session keeps its secrets at rest in the
// credential store. Read from any thread.
bool local_encryption();
void set_local_encryption(bool on);
// Whether the switch is the user's setting. It is not when settings.json could not be read at start:
// the switch is then off, but nothing may be moved, swept or written on the strength of that, and it
// cannot be switched in that run.
bool local_encryption_known();
void set_local_encryption_unknown();

// Moves the secrets at rest as `encrypt` asks and leaves the switch where that ended.
using LocalEncryptionHook = std::function<void(const std::filesystem::path& data_folder, bool encrypt)>;
void set_local_encryption_hook(LocalEncryptionHook hook);

// Why the switch cannot go to `encrypt` now, told without waiting on the credential store (a sentence
// for the user), or nothing when the hook may try. Registered beside the hook.
using LocalEncryptionRefusal =
    std::function<std::optional<std::string>(const std::filesystem::path& data_folder, bool encrypt)>;
void set_local_encryption_refusal(LocalEncryptionRefusal refusal);
std::optional<std::string> local_encryption_refusal(const std::filesystem::path& data_folder, bool encrypt);

// Runs the registered hook (without one, only sets the switch) and gives the switch as it ended:
// on only when the secrets could be moved into the store. While the switch is unknown nothing runs,
// and the switch stays off. The hook may wait on the credential store: call it on a worker. It is a
// save in flight (saves_in_flight.hpp): the program's end waits for it.
bool switch_local_encryption(const std::filesystem::path& data_folder, bool encrypt);

}  // namespace vantrel::shell
