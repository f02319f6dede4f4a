#pragma once

// The phone on the SIP library: one account, one call at a time, the engine protocol's operations
// and the state the program sees. Every method runs on the one thread that created the phone and
// drives the library's core; the library calls back on that thread only.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/sip/protocol_stream.hpp"
#include "core/json.hpp"
#include "features/phone/protocol.hpp"

struct _LinphoneCore;
struct _LinphoneAccount;
struct _LinphoneCall;

namespace vantrel::sip {

struct PhoneSetup {
  std::filesystem::path ca_file;
  // A private folder for the library's own files; the caller removes it at exit.
  std::filesystem::path scratch;
  // Sound from a WAV file instead of the desktop's devices, nothing played out: for machines with
  // no sound (tests, benchmarks). Empty: the desktop's default devices.
  std::string sound_file;
  bool no_sound = false;
};

class SipPhone {
 public:
  // Cheap: the library's core is made by start_core.
  SipPhone(PhoneSetup setup, const ProtocolOut& out);
  // Creates and starts the library's core, the slow part of the engine's start, and registers a
  // profile that was provisioned before it existed.
  void start_core();
  ~SipPhone();
  SipPhone(const SipPhone&) = delete;
  SipPhone& operator=(const SipPhone&) = delete;

  // One command line: any state events it causes, then its reply.
  void handle(CommandLine& line);
  // Lets the library work and moves the clocks on; called every few milliseconds.
  void iterate();
  // Standard input closed: end the call, unregister (waiting a bounded time), stop the core.
  void shut_down();

  // Called back by the library.
  void on_registration(int state);
  void on_call(_LinphoneCall* call, int state);
  void on_log(std::string_view message);

 private:
  bool carry_out(const std::string& op, Json& command);
  bool provision(Json& command);
  void apply_profile();
  bool place_call(const std::string& number);
  bool in_call() const;
  void publish();
  void write_state();
  void set_phase(std::string_view phase);
  void end_call(std::string_view phase, std::string_view notice);
  void release_call();
  std::string_view registration_failure() const;

  PhoneSetup setup_;
  const ProtocolOut& out_;
  std::filesystem::path scratch_;  // the library's own folders, removed at exit
  bool ca_ok_ = false;
  bool own_ca_ = false;
  std::optional<features::phone::Provision> pending_;  // provisioned, not yet given to the library
  _LinphoneCore* core_ = nullptr;
  _LinphoneAccount* account_ = nullptr;
  _LinphoneCall* call_ = nullptr;
  std::string domain_;
  features::phone::PhoneState state_;
  bool provisioned_ = false;
  bool certificate_refused_ = false;
  bool answered_ = false;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> connected_at_;
  std::optional<Clock::time_point> back_to_ready_at_;
  std::optional<Clock::time_point> registration_deadline_;
};

}  // namespace vantrel::sip
