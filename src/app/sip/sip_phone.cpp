#include "app/sip/sip_phone.hpp"

#include <cstdio>

#include "app/sip/notices.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "platform/files.hpp"
#include "records/engine.hpp"

namespace vantrel::sip {
namespace {

using features::phone::Provision;

// How long "ended" and a call's "failed" stay before the phone shows "ready" again: long enough
// for the program's watcher, which polls, to see them.
constexpr auto kLinger = std::chrono::seconds(2);
// A service that never answers a registration still gets a sentence in good time.
constexpr auto kRegistrationWait = std::chrono::seconds(12);
// Shutting down: how long the unregistration may take before the engine ends anyway.
constexpr auto kUnregisterWait = std::chrono::milliseconds(1500);

// The CA file is read as the program reads its data folder's small files: a pipe in its place is not
// waited on, a device, a folder or a file far larger than any bundle of certificates is not read. Each
// is a file that could not be read, as a missing one is.
bool holds_certificate(const std::filesystem::path& file, bool& readable) {
  const auto text = platform::read_file(file);
  readable = text && *text;
  if (!readable) return false;
  return (*text)->find("-----BEGIN CERTIFICATE-----") != std::string::npos;
}

std::string_view call_notice(CallReason reason) {
  switch (reason) {
    case CallReason::busy:
      return notice::kBusy;
    case CallReason::declined:
      return notice::kDeclined;
    case CallReason::no_answer:
      return notice::kNoAnswer;
    case CallReason::not_found:
      return notice::kNotFound;
    case CallReason::network:
      return notice::kNetworkLost;
    case CallReason::none:
    case CallReason::other:
      break;
  }
  return notice::kCallFailed;
}

std::string_view registration_sentence(RegistrationFailure why) {
  switch (why) {
    case RegistrationFailure::certificate_refused:
      return notice::kCertificateRefused;
    case RegistrationFailure::no_tls:
      return notice::kNoTls;
    case RegistrationFailure::wrong_password:
      return notice::kWrongPassword;
    case RegistrationFailure::unreachable:
      return notice::kUnreachable;
    case RegistrationFailure::refused:
      break;
  }
  return notice::kRegistrationRefused;
}

}  // namespace

SipPhone::SipPhone(const std::filesystem::path& ca_file, const ProtocolOut& out) : out_(out) {
  state_ = features::phone::idle_phone_state();
  bool readable = false;
  own_ca_ = holds_certificate(ca_file, readable);
  ca_ok_ = readable;
}

SipPhone::~SipPhone() {
  if (pending_) wipe(pending_->password);
}

void SipPhone::core_ready(std::unique_ptr<SipCore> core) {
  core_ = std::move(core);
  core_->attach(*this);
  register_profile();
}

void SipPhone::core_failed() {
  core_failed_ = true;
  if (pending_) wipe(pending_->password);
  pending_.reset();
  if (!provisioned_) return;
  state_.phase = "failed";
  state_.notice = std::string(notice::kNoSipCore);
  publish();
}

void SipPhone::publish() {
  ++state_.sequence;
  write_state();
}

void SipPhone::write_state() {
  Json event = records::to_value(state_);
  event["event"] = "state";
  out_.write_line(json::write(event));
}

void SipPhone::set_phase(std::string_view phase) {
  if (state_.phase == phase) return;
  state_.phase = std::string(phase);
  publish();
}

bool SipPhone::in_call() const {
  const auto& p = state_.phase;
  return p == "dialing" || p == "ringing" || p == "incoming" || p == "connected" || p == "held";
}

void SipPhone::set_microphone(bool on) {
  if (core_) core_->set_microphone(on);
}

void SipPhone::handle(CommandLine& line) {
  auto command = line.too_long ? Result<Json>(fail("too long")) : json::parse(line.text);
  wipe(line.text);
  // A command without a readable id cannot be answered: the program, which never writes one, sees
  // no reply and ends the engine.
  if (!command || !command->is_object() || !command->contains("id") ||
      !(*command)["id"].is_number_unsigned()) {
    std::fputs("vantrel-sip: a command line could not be read\n", stderr);
    return;
  }
  const uint64_t id = (*command)["id"].get<uint64_t>();
  const std::string op = (*command)["op"].is_string() ? (*command)["op"].get<std::string>() : std::string();
  const bool ok = carry_out(op, *command);
  if (auto it = command->find("password"); it != command->end() && it->is_string())
    wipe(it->get_ref<std::string&>());
  out_.write_line(json::write(Json{{"response", true}, {"id", id}, {"ok", ok}}));
}

bool SipPhone::carry_out(const std::string& op, Json& command) {
  if (op == "provision") return provision(command);
  std::string value;
  if (auto it = command.find("value"); it != command.end()) {
    if (!it->is_string()) return false;
    value = it->get<std::string>();
  }
  if (op == "snapshot" && value.empty()) {
    write_state();  // the same state again, under the same number
    return true;
  }
  if (!features::phone::check_phone_command(op, value) || !provisioned_) return false;
  if (op == "reset") {
    if (core_) core_->end_calls();
    // A probe still asking keeps its say: the service is the same one.
    if (probe_ && probe_->outcome() != ClearProbe::Outcome::asking) probe_.reset();
    awaiting_probe_.reset();
    back_to_ready_at_.reset();
    connected_at_.reset();
    state_.number.clear();
    state_.muted = false;
    set_microphone(true);
    state_.elapsed_seconds = 0;
    state_.notice =
        state_.registered ? "" : std::string(core_failed_ ? notice::kNoSipCore : notice::kConnecting);
    state_.phase = "ready";
    publish();
    if (!state_.registered && core_) {
      registration_deadline_ = Clock::now() + kRegistrationWait;
      core_->retry_registration();
    }
    return true;
  }
  // Everything else needs the core; until it has come there is no call to act on or to place.
  if (!core_) return false;
  if (op == "call") return place_call(value);
  if (op == "digit") return state_.phase == "connected" && core_->send_digit(value[0]);
  if (op == "mute") {
    if (!in_call() || state_.phase == "incoming") return false;
    state_.muted = !state_.muted;
    set_microphone(!state_.muted);
    publish();
    return true;
  }
  if (op == "hold") {
    if (state_.phase == "connected") return core_->hold();
    if (state_.phase == "held") return core_->resume();
    return false;
  }
  if (op == "answer") {
    if (state_.phase != "incoming" || !core_->answer()) return false;
    // A caller that never confirms the answer is given up by the SIP stack, within its transaction
    // time, and the call ends while still "incoming": then it failed.
    answered_ = true;
    return true;
  }
  if (op == "decline") return state_.phase == "incoming" && core_->decline();
  if (op == "hangup") {
    if (!in_call()) return false;
    return state_.phase == "incoming" ? core_->decline() : core_->hang_up();
  }
  return false;
}

bool SipPhone::provision(Json& command) {
  auto profile = records::from_value<Provision>(command);
  auto wipe_profile = [&] {
    if (profile) wipe(profile->password);
  };
  // A profile the program would refuse never reaches the library.
  if (provisioned_ || !profile || !features::phone::check_sip_fields(*profile)) {
    wipe_profile();
    return false;
  }
  if (!ca_ok_ || core_failed_) {
    wipe_profile();
    state_.phase = "failed";
    state_.notice = std::string(!ca_ok_ ? notice::kNoCertificateFile : notice::kNoSipCore);
    publish();
    return false;
  }
  domain_ = profile->domain;
  service_ = profile->proxy.empty() ? profile->domain : profile->proxy;
  pending_ = std::move(*profile);
  provisioned_ = true;
  state_.phase = "ready";
  state_.registered = false;
  state_.notice = std::string(notice::kConnecting);
  publish();
  if (core_) register_profile();
  return true;
}

void SipPhone::register_profile() {
  if (!pending_) return;
  Provision profile = std::move(*pending_);
  pending_.reset();
  registration_deadline_ = Clock::now() + kRegistrationWait;
  if (!core_->register_account(profile)) {
    registration_deadline_.reset();
    state_.phase = "failed";
    state_.notice = std::string(notice::kRegistrationRefused);
    publish();
  }
  wipe(profile.password);
}

bool SipPhone::place_call(const std::string& number) {
  if (in_call()) return false;
  back_to_ready_at_.reset();
  connected_at_.reset();
  answered_ = false;
  state_.phase = "dialing";
  state_.number = number;
  state_.muted = false;
  set_microphone(true);
  state_.elapsed_seconds = 0;
  state_.notice.clear();
  publish();
  if (!core_->call(number, domain_)) {
    end_call("failed", notice::kCallFailed);
    return false;
  }
  return true;
}

void SipPhone::registered() {
  registration_deadline_.reset();
  awaiting_probe_.reset();
  if (state_.registered && state_.notice.empty()) return;
  state_.registered = true;
  if (state_.phase == "failed" && !back_to_ready_at_) state_.phase = "ready";
  if (!in_call()) state_.notice.clear();
  publish();
}

void SipPhone::registration_failed(RegistrationFailure why) {
  registration_deadline_.reset();
  if (why == RegistrationFailure::unreachable && !clear_probe_settled()) {
    awaiting_probe_ = why;
    return;
  }
  report_registration_failure(why);
}

// A service whose TLS port refused the connection may answer plain SIP on the same port (or on 5060
// where the profile names none): then it is there, without TLS. True once that is known.
bool SipPhone::clear_probe_settled() {
  if (!probe_) {
    probe_ = std::make_unique<ClearProbe>(std::string(service_host(service_)), service_port(service_, 5060));
    return false;
  }
  return probe_->outcome() != ClearProbe::Outcome::asking;
}

std::string_view SipPhone::failure_sentence(RegistrationFailure why) const {
  if (why == RegistrationFailure::unreachable && probe_ && probe_->outcome() == ClearProbe::Outcome::answered)
    return notice::kNoTls;
  return registration_sentence(why);
}

void SipPhone::report_registration_failure(RegistrationFailure why) {
  const auto sentence = failure_sentence(why);
  if (!state_.registered && state_.notice == sentence) return;
  state_.registered = false;
  state_.notice = std::string(sentence);
  if (!in_call()) state_.phase = "failed";
  publish();
}

std::string_view SipPhone::registration_notice() const {
  if (core_failed_) return notice::kNoSipCore;
  if (!core_) return notice::kConnecting;
  return failure_sentence(core_->registration_failure());
}

bool SipPhone::incoming_call(std::string_view number) {
  // One call at a time: a call that comes in while another is in progress is turned away as busy.
  if (in_call()) return false;
  back_to_ready_at_.reset();
  connected_at_.reset();
  answered_ = false;
  state_.number = std::string(number);
  state_.muted = false;
  set_microphone(true);
  state_.elapsed_seconds = 0;
  state_.notice.clear();
  state_.phase = "incoming";
  publish();
  return true;
}

void SipPhone::call_changed(CallEvent event, CallReason reason) {
  switch (event) {
    case CallEvent::ringing:
      set_phase("ringing");
      return;
    case CallEvent::connected:
      if (!connected_at_) connected_at_ = Clock::now();
      answered_ = true;
      set_phase("connected");
      return;
    case CallEvent::held:
      set_phase("held");
      return;
    case CallEvent::failed: {
      auto sentence = call_notice(reason);
      // A transport that fails before the call was ever up means the service is not there.
      if (sentence == notice::kNetworkLost && !answered_) sentence = notice::kUnreachable;
      end_call("failed", sentence);
      return;
    }
    case CallEvent::ended: {
      // Answered here, never confirmed by the caller: the call did not come about.
      if (answered_ && state_.phase == "incoming") {
        end_call("failed", notice::kCallFailed);
        return;
      }
      const bool missed = !answered_ && state_.phase == "incoming" && reason != CallReason::declined;
      end_call("ended", missed ? notice::kMissed : std::string_view());
      return;
    }
  }
}

void SipPhone::end_call(std::string_view phase, std::string_view sentence) {
  if (state_.phase == "ended" || (state_.phase == "failed" && back_to_ready_at_)) return;
  state_.phase = std::string(phase);
  state_.notice = std::string(sentence);
  if (state_.muted) {
    state_.muted = false;
    set_microphone(true);
  }
  connected_at_.reset();
  back_to_ready_at_ = Clock::now() + kLinger;
  publish();
}

void SipPhone::iterate() {
  if (core_) core_->iterate();
  const auto now = Clock::now();
  if (connected_at_ && (state_.phase == "connected" || state_.phase == "held")) {
    const auto seconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *connected_at_).count());
    if (seconds != state_.elapsed_seconds) {
      state_.elapsed_seconds = seconds;
      publish();
    }
  }
  if (back_to_ready_at_ && now >= *back_to_ready_at_) {
    back_to_ready_at_.reset();
    state_.phase = "ready";
    state_.number.clear();
    state_.elapsed_seconds = 0;
    if (state_.notice.empty() && !state_.registered) state_.notice = std::string(registration_notice());
    publish();
  }
  if (registration_deadline_ && now >= *registration_deadline_) {
    registration_deadline_.reset();
    if (!state_.registered && core_) {
      registration_failed(core_->registration_failure());
    } else if (!state_.registered) {
      state_.notice = std::string(registration_notice());
      if (!in_call()) state_.phase = "failed";
      publish();
    }
  }
  if (awaiting_probe_ && clear_probe_settled()) {
    const auto why = *awaiting_probe_;
    awaiting_probe_.reset();
    if (!state_.registered) report_registration_failure(why);
  }
}

void SipPhone::shut_down() {
  if (core_) core_->unregister(kUnregisterWait);
}

}  // namespace vantrel::sip
