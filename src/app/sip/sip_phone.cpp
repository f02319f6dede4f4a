#include "app/sip/sip_phone.hpp"

#include <linphone/core.h>
#include <linphone/logging.h>
#include <sodium.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

#include "app/sip/notices.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "records/engine.hpp"

namespace vantrel::sip {
namespace {

using features::phone::PhoneState;
using features::phone::Provision;

// Where the system keeps its trust store, used when the CA file given to the engine holds no
// certificate of its own.
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";
// How long "ended" and a call's "failed" stay before the phone shows "ready" again: long enough
// for the program's watcher, which polls, to see them.
constexpr auto kLinger = std::chrono::seconds(2);
// A service that never answers a registration still gets a sentence in good time.
constexpr auto kRegistrationWait = std::chrono::seconds(12);
// Shutting down: how long the unregistration may take before the engine ends anyway.
constexpr auto kUnregisterWait = std::chrono::milliseconds(1500);

SipPhone* self_of(LinphoneCore* core) {
  return static_cast<SipPhone*>(linphone_core_get_user_data(core));
}

// The library reads no configuration file and keeps nothing: its settings come from this text.
// Video is off (no camera probing), every SIP transport but TLS is off and nothing listens: the
// TLS transport only connects out. One call at a time: the library refuses a second one as busy.
constexpr const char* kSettings = R"([sip]
verify_server_certs=1
verify_server_cn=1
sip_port=0
sip_tcp_port=0
sip_tls_port=-2
guess_hostname=1
inc_timeout=45
use_ipv6=0
register_only_when_network_is_up=0
[rtp]
audio_rtp_port=-1
[video]
capture=0
display=0
automatically_initiate=0
automatically_accept=0
[misc]
max_calls=1
conference_server_enabled=0
enable_basic_to_client_group_chat_room_migration=0
[sound]
echocancellation=0
[net]
firewall_policy=0
[lime]
enabled=0
)";

bool holds_certificate(const std::filesystem::path& file, bool& readable) {
  std::ifstream in(file, std::ios::binary);
  readable = static_cast<bool>(in);
  if (!readable) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
}

// A ring the library loops for an incoming call: 2 s of the two-tone ring, then 4 s of quiet.
void write_ring(const std::filesystem::path& file) {
  constexpr int kRate = 8000;
  std::vector<int16_t> samples(static_cast<size_t>(kRate * 6), 0);
  for (int i = 0; i < kRate * 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double v =
        0.2 * (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 480 * t));
    samples[static_cast<size_t>(i)] = static_cast<int16_t>(v * 32767 / 2);
  }
  auto u32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream o(file, std::ios::binary);
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  o.write("RIFF", 4);
  u32(o, 36 + bytes);
  o.write("WAVEfmt ", 8);
  u32(o, 16);
  u16(o, 1);
  u16(o, 1);
  u32(o, kRate);
  u32(o, kRate * 2);
  u16(o, 2);
  u16(o, 16);
  o.write("data", 4);
  u32(o, bytes);
  o.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::string_view call_failure(LinphoneReason reason) {
  switch (reason) {
    case LinphoneReasonBusy:
    case LinphoneReasonDoNotDisturb:
      return notice::kBusy;
    case LinphoneReasonDeclined:
      return notice::kDeclined;
    case LinphoneReasonNotAnswered:
    case LinphoneReasonTemporarilyUnavailable:
      return notice::kNoAnswer;
    case LinphoneReasonNotFound:
    case LinphoneReasonAddressIncomplete:
    case LinphoneReasonGone:
      return notice::kNotFound;
    case LinphoneReasonIOError:
    case LinphoneReasonNoResponse:
    case LinphoneReasonServerTimeout:
      return notice::kNetworkLost;
    default:
      return notice::kCallFailed;
  }
}

void on_registration_changed(LinphoneCore* core, LinphoneAccount*, LinphoneRegistrationState state,
                             const char*) {
  self_of(core)->on_registration(state);
}

void on_call_changed(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) {
  self_of(core)->on_call(call, state);
}

SipPhone* log_target = nullptr;  // the one phone, for the library's log callback

void on_log_message(LinphoneLoggingService*, const char* domain, LinphoneLogLevel, const char* message) {
  if (message == nullptr) return;
  // Standard error is the library's only outlet; the program discards it.
  std::fprintf(stderr, "%s: %s\n", domain != nullptr ? domain : "sip", message);
  if (log_target != nullptr) log_target->on_log(message);
}

}  // namespace

SipPhone::SipPhone(PhoneSetup setup, const ProtocolOut& out) : setup_(std::move(setup)), out_(out) {
  state_ = features::phone::idle_phone_state();
  bool readable = false;
  own_ca_ = holds_certificate(setup_.ca_file, readable);
  ca_ok_ = readable;
}

void SipPhone::start_core() {
  if (core_ != nullptr) return;

  LinphoneLoggingService* logging = linphone_logging_service_get();
  linphone_logging_service_set_log_level_mask(
      logging, LinphoneLogLevelWarning | LinphoneLogLevelError | LinphoneLogLevelFatal);
  log_target = this;
  LinphoneLoggingServiceCbs* log_cbs = linphone_factory_create_logging_service_cbs(linphone_factory_get());
  linphone_logging_service_cbs_set_log_message_written(log_cbs, on_log_message);
  linphone_logging_service_add_callbacks(logging, log_cbs);
  linphone_logging_service_cbs_unref(log_cbs);

  // The library's folders are the engine's scratch folder, removed at exit, so nothing of a session
  // (call log, database, keys) outlives the engine. The library appends file names to them as
  // they are: they end with a slash.
  scratch_ = setup_.scratch;
  LinphoneFactory* factory = linphone_factory_get();
  if (!scratch_.empty()) {
    const std::string folder = scratch_.string() + "/";
    linphone_factory_set_data_dir(factory, folder.c_str());
    linphone_factory_set_config_dir(factory, folder.c_str());
    linphone_factory_set_download_dir(factory, folder.c_str());
  }
  LinphoneConfig* config = linphone_factory_create_config_from_string(factory, kSettings);
  core_ = linphone_factory_create_core_with_config_3(factory, config, nullptr);
  linphone_config_unref(config);
  linphone_core_set_user_data(core_, this);

  LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(factory);
  linphone_core_cbs_set_account_registration_state_changed(cbs, on_registration_changed);
  linphone_core_cbs_set_call_state_changed(cbs, on_call_changed);
  linphone_core_add_callbacks(core_, cbs);
  linphone_core_cbs_unref(cbs);

  linphone_core_verify_server_certificates(core_, TRUE);
  linphone_core_verify_server_cn(core_, TRUE);
  linphone_core_set_root_ca(core_, own_ca_ ? setup_.ca_file.c_str() : kSystemTrustStore);
  linphone_core_set_call_logs_database_path(core_, nullptr);
  linphone_core_set_zrtp_secrets_file(core_, nullptr);
  linphone_core_set_user_agent(core_, "vantrel-sip", VANTREL_VERSION);
  linphone_core_set_use_rfc2833_for_dtmf(core_, TRUE);
  linphone_core_set_use_info_for_dtmf(core_, FALSE);
  // SRTP is offered and taken when the far end agrees; a far end without it still gets a call: the
  // offer is plain RTP with SRTP as a negotiable alternative (capability negotiation), since a
  // plain SRTP offer is one that such a far end can only refuse.
  linphone_core_set_media_encryption(core_, LinphoneMediaEncryptionNone);
  linphone_core_set_media_encryption_mandatory(core_, FALSE);
  linphone_core_enable_capability_negociation(core_, TRUE);
  linphone_core_enable_ipv6(core_, FALSE);
  linphone_core_set_max_calls(core_, 1);
  linphone_core_set_nortp_timeout(core_, 30);
  linphone_core_enable_video_capture(core_, FALSE);
  linphone_core_enable_video_display(core_, FALSE);
  if (!scratch_.empty()) {
    const auto ring = scratch_ / "ring.wav";
    write_ring(ring);
    linphone_core_set_ring(core_, ring.c_str());
  }
  linphone_core_set_ringback(core_, nullptr);
  if (setup_.no_sound || !setup_.sound_file.empty()) {
    linphone_core_set_use_files(core_, TRUE);
    linphone_core_set_play_file(core_, setup_.sound_file.empty() ? nullptr : setup_.sound_file.c_str());
    linphone_core_set_record_file(core_, nullptr);
  }
  linphone_core_start(core_);
  apply_profile();
}

SipPhone::~SipPhone() {
  if (pending_) wipe(pending_->password);
  release_call();
  if (core_ != nullptr) {
    linphone_core_stop(core_);
    linphone_core_unref(core_);
  }
  log_target = nullptr;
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
  start_core();
  if (op == "call") return place_call(value);
  if (op == "digit") {
    if (state_.phase != "connected") return false;
    return linphone_call_send_dtmf(call_, value[0]) == 0;
  }
  if (op == "mute") {
    if (!in_call() || state_.phase == "incoming") return false;
    state_.muted = !state_.muted;
    linphone_core_enable_mic(core_, state_.muted ? FALSE : TRUE);
    publish();
    return true;
  }
  if (op == "hold") {
    if (state_.phase == "connected") return linphone_call_pause(call_) == 0;
    if (state_.phase == "held") return linphone_call_resume(call_) == 0;
    return false;
  }
  if (op == "answer") {
    if (state_.phase != "incoming") return false;
    LinphoneCallParams* params = linphone_core_create_call_params(core_, call_);
    const bool ok = linphone_call_accept_with_params(call_, params) == 0;
    linphone_call_params_unref(params);
    if (ok) answered_ = true;
    return ok;
  }
  if (op == "decline") {
    if (state_.phase != "incoming") return false;
    return linphone_call_decline(call_, LinphoneReasonDeclined) == 0;
  }
  if (op == "hangup") {
    if (call_ == nullptr || !in_call()) return false;
    if (state_.phase == "incoming") return linphone_call_decline(call_, LinphoneReasonDeclined) == 0;
    return linphone_call_terminate(call_) == 0;
  }
  if (op == "reset") {
    if (call_ != nullptr) linphone_core_terminate_all_calls(core_);
    release_call();
    back_to_ready_at_.reset();
    connected_at_.reset();
    state_.number.clear();
    state_.muted = false;
    linphone_core_enable_mic(core_, TRUE);
    state_.elapsed_seconds = 0;
    state_.notice = state_.registered ? "" : std::string(notice::kConnecting);
    state_.phase = "ready";
    publish();
    if (!state_.registered) {
      certificate_refused_ = false;
      registration_deadline_ = Clock::now() + kRegistrationWait;
      linphone_core_refresh_registers(core_);
    }
    return true;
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
  if (!ca_ok_) {
    wipe_profile();
    state_.phase = "failed";
    state_.notice = std::string(notice::kNoCertificateFile);
    publish();
    return false;
  }
  domain_ = profile->domain;
  pending_ = std::move(*profile);
  provisioned_ = true;
  state_.phase = "ready";
  state_.registered = false;
  state_.notice = std::string(notice::kConnecting);
  publish();
  if (core_ != nullptr) apply_profile();
  return true;
}

void SipPhone::apply_profile() {
  if (!pending_) return;
  Provision profile = std::move(*pending_);
  pending_.reset();
  LinphoneFactory* factory = linphone_factory_get();
  // TLS only: the profile names no transport, and trying a clear one would let anyone on the path
  // turn the session into one that shows the digest exchange and every call.
  const std::string server =
      "sip:" + (profile.proxy.empty() ? profile.domain : profile.proxy) + ";transport=tls";
  const std::string identity = "sip:" + profile.user + "@" + profile.domain;
  LinphoneAddress* server_address = linphone_factory_create_address(factory, server.c_str());
  LinphoneAddress* identity_address = linphone_factory_create_address(factory, identity.c_str());
  if (server_address == nullptr || identity_address == nullptr) {
    if (server_address) linphone_address_unref(server_address);
    if (identity_address) linphone_address_unref(identity_address);
    wipe(profile.password);
    state_.phase = "failed";
    state_.notice = std::string(notice::kRegistrationRefused);
    publish();
    return;
  }
  LinphoneAccountParams* params = linphone_core_create_account_params(core_);
  linphone_account_params_set_identity_address(params, identity_address);
  linphone_account_params_set_server_address(params, server_address);
  linphone_account_params_enable_outbound_proxy(params, TRUE);
  linphone_account_params_enable_register(params, TRUE);
  linphone_address_unref(server_address);
  linphone_address_unref(identity_address);

  LinphoneAuthInfo* auth =
      linphone_factory_create_auth_info_2(factory, profile.user.c_str(), profile.auth_user.c_str(),
                                          profile.password.c_str(), nullptr, nullptr, nullptr, nullptr);
  wipe(profile.password);
  linphone_core_add_auth_info(core_, auth);
  linphone_auth_info_unref(auth);

  registration_deadline_ = Clock::now() + kRegistrationWait;
  account_ = linphone_core_create_account(core_, params);
  linphone_account_params_unref(params);
  linphone_core_add_account(core_, account_);
  linphone_core_set_default_account(core_, account_);
}

bool SipPhone::place_call(const std::string& number) {
  if (in_call()) return false;
  const std::string target = "sip:" + number + "@" + domain_;
  LinphoneAddress* address = linphone_factory_create_address(linphone_factory_get(), target.c_str());
  if (address == nullptr) return false;
  back_to_ready_at_.reset();
  connected_at_.reset();
  answered_ = false;
  state_.phase = "dialing";
  state_.number = number;
  state_.muted = false;
  linphone_core_enable_mic(core_, TRUE);
  state_.elapsed_seconds = 0;
  state_.notice.clear();
  publish();
  LinphoneCallParams* params = linphone_core_create_call_params(core_, nullptr);
  bctbx_list_t* encryptions =
      bctbx_list_append(nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(LinphoneMediaEncryptionSRTP)));
  linphone_call_params_enable_capability_negotiations(params, TRUE);
  linphone_call_params_set_supported_encryptions(params, encryptions);
  bctbx_list_free(encryptions);
  LinphoneCall* call = linphone_core_invite_address_with_params(core_, address, params);
  linphone_call_params_unref(params);
  linphone_address_unref(address);
  if (call == nullptr) {
    end_call("failed", notice::kCallFailed);
    return false;
  }
  if (call_ == nullptr) call_ = linphone_call_ref(call);
  return true;
}

void SipPhone::on_registration(int state) {
  if (state == LinphoneRegistrationOk) {
    registration_deadline_.reset();
    certificate_refused_ = false;
    if (state_.registered && state_.notice.empty()) return;
    state_.registered = true;
    if (state_.phase == "failed" && !back_to_ready_at_) state_.phase = "ready";
    if (!in_call()) state_.notice.clear();
    publish();
  } else if (state == LinphoneRegistrationFailed) {
    registration_deadline_.reset();
    const auto sentence = registration_failure();
    if (!state_.registered && state_.notice == sentence) return;
    state_.registered = false;
    state_.notice = std::string(sentence);
    if (!in_call()) state_.phase = "failed";
    publish();
  }
}

std::string_view SipPhone::registration_failure() const {
  if (certificate_refused_) return notice::kCertificateRefused;
  switch (linphone_account_get_error(account_)) {
    case LinphoneReasonForbidden:
    case LinphoneReasonUnauthorized:
      return notice::kWrongPassword;
    case LinphoneReasonIOError:
    case LinphoneReasonNoResponse:
    case LinphoneReasonServerTimeout:
    case LinphoneReasonNone:
      return notice::kUnreachable;
    default:
      return notice::kRegistrationRefused;
  }
}

void SipPhone::on_log(std::string_view message) {
  // The library says why a TLS handshake failed only in its log; the sentence the user gets must
  // tell a refused certificate apart from a service that is down.
  if (message.find("certificate") != std::string_view::npos ||
      message.find("verif") != std::string_view::npos || message.find("X509") != std::string_view::npos ||
      message.find("x509") != std::string_view::npos) {
    if (message.find("fail") != std::string_view::npos || message.find("FAIL") != std::string_view::npos ||
        message.find("not trusted") != std::string_view::npos ||
        message.find("mismatch") != std::string_view::npos)
      certificate_refused_ = true;
  }
}

void SipPhone::on_call(LinphoneCall* call, int state) {
  if (call_ != nullptr && call != call_) {
    // One call at a time: anything beside the call in progress is turned away as busy.
    if (state == LinphoneCallStateIncomingReceived) linphone_call_decline(call, LinphoneReasonBusy);
    return;
  }
  switch (state) {
    case LinphoneCallStateIncomingReceived: {
      if (in_call()) {
        linphone_call_decline(call, LinphoneReasonBusy);
        return;
      }
      call_ = linphone_call_ref(call);
      back_to_ready_at_.reset();
      connected_at_.reset();
      answered_ = false;
      const LinphoneAddress* remote = linphone_call_get_remote_address(call);
      const char* user = remote != nullptr ? linphone_address_get_username(remote) : nullptr;
      state_.number = user != nullptr ? user : "";
      state_.muted = false;
      linphone_core_enable_mic(core_, TRUE);
      state_.elapsed_seconds = 0;
      state_.notice.clear();
      state_.phase = "incoming";
      publish();
      return;
    }
    case LinphoneCallStateOutgoingInit:
      if (call_ == nullptr) call_ = linphone_call_ref(call);
      return;
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
      set_phase("ringing");
      return;
    case LinphoneCallStateConnected:
    case LinphoneCallStateStreamsRunning:
      if (!connected_at_) connected_at_ = Clock::now();
      answered_ = true;
      set_phase("connected");
      return;
    case LinphoneCallStatePaused:
      // "held" once the far end has agreed: until then the call cannot be taken back.
      set_phase("held");
      return;
    case LinphoneCallStateError: {
      auto sentence = call_failure(linphone_call_get_reason(call));
      // A transport that fails before the call was ever up means the service is not there.
      if (sentence == notice::kNetworkLost && !answered_) sentence = notice::kUnreachable;
      end_call("failed", sentence);
      return;
    }
    case LinphoneCallStateEnd: {
      const bool missed = !answered_ && state_.phase == "incoming" &&
                          linphone_call_get_reason(call) != LinphoneReasonDeclined;
      end_call("ended", missed ? notice::kMissed : std::string_view());
      return;
    }
    case LinphoneCallStateReleased:
      release_call();
      return;
    default:
      return;
  }
}

void SipPhone::end_call(std::string_view phase, std::string_view sentence) {
  if (state_.phase == "ended" || (state_.phase == "failed" && back_to_ready_at_)) return;
  state_.phase = std::string(phase);
  state_.notice = std::string(sentence);
  if (state_.muted) {
    state_.muted = false;
    linphone_core_enable_mic(core_, TRUE);
  }
  connected_at_.reset();
  back_to_ready_at_ = Clock::now() + kLinger;
  publish();
}

void SipPhone::release_call() {
  if (call_ == nullptr) return;
  linphone_call_unref(call_);
  call_ = nullptr;
}

void SipPhone::iterate() {
  if (core_ == nullptr) return;
  linphone_core_iterate(core_);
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
    if (state_.notice.empty() && !state_.registered) state_.notice = std::string(registration_failure());
    publish();
  }
  if (registration_deadline_ && now >= *registration_deadline_) {
    registration_deadline_.reset();
    if (!state_.registered) {
      state_.notice = std::string(registration_failure());
      if (!in_call()) state_.phase = "failed";
      publish();
    }
  }
}

void SipPhone::shut_down() {
  if (core_ == nullptr) return;
  if (call_ != nullptr) linphone_core_terminate_all_calls(core_);
  if (account_ != nullptr && state_.registered) {
    LinphoneAccountParams* params = linphone_account_params_clone(linphone_account_get_params(account_));
    linphone_account_params_enable_register(params, FALSE);
    linphone_account_set_params(account_, params);
    linphone_account_params_unref(params);
    const auto deadline = Clock::now() + kUnregisterWait;
    while (Clock::now() < deadline && linphone_account_get_state(account_) != LinphoneRegistrationCleared) {
      linphone_core_iterate(core_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace vantrel::sip
