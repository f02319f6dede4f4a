#pragma once

// The one running phone of this process: the slot that holds it, its start and stop, the blocking
// bodies of the phone commands, and the watcher that tells the main window about its phase.
// Lock order: the activation lock, the authorization lock, then the slot, then AppState or the lease.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "features/phone/engine.hpp"
#include "features/phone/protocol.hpp"
#include "shell/app.hpp"

namespace vantrel::features::phone {

// A running phone's state and the number of its line.
struct PhoneConnection {
  PhoneState state;
  std::string line;
};
VANTREL_RECORD(PhoneConnection, "PhoneConnection", field("state", &R::state), field("line", &R::line))

struct EngineFiles {
  std::filesystem::path engine;
  std::filesystem::path ca;
};

// `vantrel-sip` and native-phone/ca.pem in the program folder.
Result<EngineFiles> locate_engine_files();
// Logs where the engine and its certificate are, or that they are missing.
void log_engine_files();

// Test seams: other engine files, and other waits (the reply wait and the watcher's poll).
struct RuntimeOptions {
  std::function<Result<EngineFiles>()> files;
  EngineTiming timing;
  std::chrono::milliseconds watcher_poll{150};
};
void set_runtime_options(RuntimeOptions options);

// Stops the running phone, whoever owns it. From any thread.
void stop_native_phone();
// The same, saying whose phone it stopped, if one ran.
std::optional<std::string> take_native_phone();
// Registers the stop with the session's start and end; once per process.
void install_phone_hooks();

Result<PhoneState> connect_phone_blocking(shell::App& app, const std::string& owner, Provision profile,
                                          const std::string& line);
Result<void> disconnect_phone_blocking(shell::App& app, const std::string& owner);
Result<void> forget_phone_blocking(shell::App& app, const std::string& owner);
Result<PhoneState> phone_command_blocking(shell::App& app, const std::string& owner, const std::string& op,
                                          const std::string& value);
Result<std::optional<PhoneConnection>> resume_saved_phone(shell::App& app, const std::string& owner);

// Whether the slot holds a phone now (any owner).
bool phone_running();
// Ends the phone of this owner, if it runs (a refused calling check).
void stop_phone_of(const std::string& owner);

// The activated phone's connection step: `reuse` lets a phone of this owner and installation
// answer a snapshot instead of being restarted.
struct ActivatedProfile {
  Provision profile;
  std::string line;
};
Result<PhoneConnection> connect_activated_phone_blocking(shell::App& app, const std::string& owner,
                                                         const std::string& installation,
                                                         const ActivatedProfile& activated, bool reuse,
                                                         const std::function<void()>& remember_lease);

}  // namespace vantrel::features::phone
