#pragma once

// The line between the engine and its SIP core. The engine (`vantrel-sip`) is small: it speaks the
// protocol and keeps the phone's state. The SIP library, with the hundred and more shared libraries
// it pulls in, lives in a module of our own (`vantrel-sip-core.so`, beside the engine) that the
// engine loads on a thread of its own while it already answers commands. Nothing of the library and
// nothing of JSON crosses this line: the core reports what happened in these few words, and the
// engine decides what the user sees.
//
// Both sides are built from this header in one build; the module's one exported function carries
// the version of the interface in its name.

#include <chrono>
#include <string>
#include <string_view>

#include "features/phone/protocol.hpp"

namespace vantrel::sip {

// The service's host and port as a profile's proxy (or, without one, its domain) gives them:
// "host" or "host:port"; `otherwise` where no port is given.
inline std::string_view service_host(std::string_view server) {
  return server.substr(0, server.find(':'));
}
inline int service_port(std::string_view server, int otherwise) {
  const auto colon = server.find(':');
  if (colon == std::string_view::npos) return otherwise;
  int port = 0;
  for (const char c : server.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return otherwise;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port <= 65535 ? port : otherwise;
}

// Why a registration did not succeed. `no_tls`: the service took the connection but refused or
// never finished the TLS handshake.
enum class RegistrationFailure { certificate_refused, no_tls, wrong_password, unreachable, refused };

// Why a call ended or failed, as far as the far end or the network said.
enum class CallReason { none, busy, declined, no_answer, not_found, network, other };

// What happened to the call in progress. The core keeps at most one call: anything beside it is
// turned away as busy before the engine hears of it.
enum class CallEvent { ringing, connected, held, failed, ended };

class CoreEvents {
 public:
  // Called only from within the core's methods (`iterate` above all), on the engine's thread.
  virtual void registered() = 0;
  virtual void registration_failed(RegistrationFailure why) = 0;
  // A call comes in from `number` (the caller's user part); false turns it away as busy.
  virtual bool incoming_call(std::string_view number) = 0;
  virtual void call_changed(CallEvent event, CallReason reason) = 0;

 protected:
  ~CoreEvents() = default;
};

struct CoreSetup {
  std::string ca_file;  // the certificates a service must chain to; empty: the system's trust store
  std::string scratch;  // a private folder for the library's own files, removed by the engine at exit
  // Sound from a WAV file instead of the desktop's devices, nothing played out: for machines with no
  // sound (tests, benchmarks). Empty: the desktop's default devices.
  std::string sound_file;
  bool no_sound = false;
  std::string version;  // for the user agent
};

class SipCore {
 public:
  virtual ~SipCore() = default;
  // From here on the core reports to `events`; set once, on the engine's thread, before any other call.
  virtual void attach(CoreEvents& events) = 0;
  // Registers the profile over TLS. Wipes the password, whatever the outcome; false when the
  // profile's addresses cannot be used.
  virtual bool register_account(features::phone::Provision& profile) = 0;
  // Registers again after a failure.
  virtual void retry_registration() = 0;

  virtual bool call(std::string_view number, std::string_view domain) = 0;
  virtual bool send_digit(char digit) = 0;
  virtual bool hold() = 0;
  virtual bool resume() = 0;
  virtual bool answer() = 0;
  virtual bool decline() = 0;
  virtual bool hang_up() = 0;
  // Ends any call at once and forgets it.
  virtual void end_calls() = 0;
  virtual void set_microphone(bool on) = 0;

  // Lets the library work; called every few milliseconds.
  virtual void iterate() = 0;
  // Why the last registration failed.
  virtual RegistrationFailure registration_failure() const = 0;
  // Ends any call and unregisters, waiting at most `wait` for the service to confirm.
  virtual void unregister(std::chrono::milliseconds wait) = 0;
};

// The module's one entry point: makes and starts the library's core (the slow part, run off the
// engine's thread). Null when the core could not be made.
using MakeSipCore = SipCore* (*)(const CoreSetup& setup);
inline constexpr const char* kMakeSipCoreSymbol = "vantrel_make_sip_core_v1";
inline constexpr const char* kSipCoreModule = "vantrel-sip-core.so";

}  // namespace vantrel::sip
