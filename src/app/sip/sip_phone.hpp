#pragma once

// The phone as the engine protocol sees it: one account, one call at a time, the protocol's
// operations and the state the program sees. The SIP work itself is the core's (sip_core.hpp),
// which arrives a while after the engine started; until then the phone answers what it can
// (provision, snapshot, reset) and refuses what needs the core. Every method runs on the engine's
// one thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/sip/clear_probe.hpp"
#include "app/sip/protocol_stream.hpp"
#include "app/sip/sip_core.hpp"
#include "core/json.hpp"
#include "features/phone/protocol.hpp"

namespace vantrel::sip {

class SipPhone final : public CoreEvents {
 public:
  // `ca_file` is the engine's argument; it is read here, before anything else.
  SipPhone(const std::filesystem::path& ca_file, const ProtocolOut& out);
  ~SipPhone();
  SipPhone(const SipPhone&) = delete;
  SipPhone& operator=(const SipPhone&) = delete;

  // Whether the CA file holds certificates of its own (otherwise the system's trust store serves).
  bool own_ca() const { return own_ca_; }
  // Whether the CA file could be read.
  bool ca_read() const { return ca_ok_; }

  // The core has come: a profile provisioned before it is registered now.
  void core_ready(std::unique_ptr<SipCore> core);
  // The core could not be made: the phone says so and stays unregistered.
  void core_failed();

  // One command line: any state events it causes, then its reply.
  void handle(CommandLine& line);
  // Lets the core work and moves the clocks on; called every few milliseconds.
  void iterate();
  // Standard input closed: end the call, unregister (waiting a bounded time).
  void shut_down();

  // CoreEvents
  void registered() override;
  void registration_failed(RegistrationFailure why) override;
  bool incoming_call(std::string_view number) override;
  void call_changed(CallEvent event, CallReason reason) override;

 private:
  bool carry_out(const std::string& op, Json& command);
  bool provision(Json& command);
  void register_profile();
  bool place_call(const std::string& number);
  bool in_call() const;
  void publish();
  void write_state();
  void set_phase(std::string_view phase);
  void end_call(std::string_view phase, std::string_view notice);
  void set_microphone(bool on);
  std::string_view registration_notice() const;
  std::string_view failure_sentence(RegistrationFailure why) const;
  bool clear_probe_settled();
  void report_registration_failure(RegistrationFailure why);

  const ProtocolOut& out_;
  std::unique_ptr<SipCore> core_;
  bool core_failed_ = false;
  bool ca_ok_ = false;
  bool own_ca_ = false;
  std::optional<features::phone::Provision> pending_;  // provisioned, not yet given to the core
  std::string domain_;
  std::string service_;  // the proxy, or the domain where there is none
  // Asks a service the TLS transport could not reach whether it answers in the clear; a failure it
  // bears on waits for its answer in `awaiting_probe_`.
  std::unique_ptr<ClearProbe> probe_;
  std::optional<RegistrationFailure> awaiting_probe_;
  features::phone::PhoneState state_;
  bool provisioned_ = false;
  bool answered_ = false;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> connected_at_;
  std::optional<Clock::time_point> back_to_ready_at_;
  std::optional<Clock::time_point> registration_deadline_;
};

}  // namespace vantrel::sip
