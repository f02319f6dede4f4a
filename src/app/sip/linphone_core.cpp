// The SIP core on liblinphone, built as the module `vantrel-sip-core.so` that the engine loads
// beside itself. One account, one call; every method runs on the engine's thread, and the library
// calls back on that thread only, from within `iterate` and the methods.

#include <bctoolbox/crypto.h>
#include <belle-sip/belle-sip.h>
#include <linphone/core.h>
#include <linphone/logging.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "app/sip/response_route.hpp"
#include "app/sip/server_name.hpp"
#include "app/sip/sip_core.hpp"

namespace vantrel::sip {
namespace {

// The library reads no configuration file and keeps nothing: its settings come from this text.
// Video is off (no camera probing), every SIP transport but TLS is off and nothing listens: the
// TLS transport only connects out. One call at a time: the library refuses a second one as busy.
// A connection or a handshake still unfinished after 9 s is given up: before the engine's own wait
// for a registration ends, so that its sentence can say which it was.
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
transport_timeout=9000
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

// Where the system keeps its trust store, used when the CA file given to the engine holds no
// certificate of its own.
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

// The library says why a TLS handshake failed only in its log; the engine must tell a refused
// certificate, and a service that does not speak TLS, apart from a service that is down. Log
// messages come from the library's own threads too, hence the atomics.
std::atomic<bool> certificate_refused{false};
std::atomic<bool> handshake_failed{false};

// The library takes a pause or a resume, moves the call on to Pausing or Resuming, and only logs it
// when the SIP stack would not make the re-INVITE (a transaction of the call still open): nothing
// goes out and the call never gets further. Its error log is the one sign of that.
std::atomic<bool> request_not_made{false};

bool tells_of_request_not_made(std::string_view message) {
  return message.find("cannot create [INVITE] request") != std::string_view::npos ||
         message.find("Cannot update op") != std::string_view::npos;
}

// A handshake that fails on anything but the certificate, or never ends: what a service without
// TLS does with the client's first bytes (or a port forward to one).
bool tells_of_failed_handshake(std::string_view message) {
  return message.find("SSL handshake failed") != std::string_view::npos ||
         message.find("SSL handshake took too much time") != std::string_view::npos;
}

bool tells_of_refused_certificate(std::string_view message) {
  const bool about_certificate = message.find("certificate") != std::string_view::npos ||
                                 message.find("verif") != std::string_view::npos ||
                                 message.find("X509") != std::string_view::npos ||
                                 message.find("x509") != std::string_view::npos;
  return about_certificate &&
         (message.find("fail") != std::string_view::npos || message.find("FAIL") != std::string_view::npos ||
          message.find("not trusted") != std::string_view::npos ||
          message.find("mismatch") != std::string_view::npos);
}

// The host the service's certificate must name: the proxy's, or else the domain's. Set when the
// account is registered, read during handshakes; both on the engine's thread.
std::string expected_host;

// The library's name check, kept on to have the chain checked, is replaced by ours: it is given
// every certificate of the chain, the server's own last (depth 0), with the flags the library found.
int check_server_name(unsigned char* der, int length, int depth, uint32_t* flags) {
  if (depth != 0 || der == nullptr || length <= 0 || flags == nullptr) return 0;
  if (certificate_names({der, static_cast<size_t>(length)}, expected_host)) {
    *flags &= ~static_cast<uint32_t>(BCTBX_CERTIFICATE_VERIFY_BADCERT_CN_MISMATCH);
  } else {
    *flags |= BCTBX_CERTIFICATE_VERIFY_BADCERT_CN_MISMATCH;
  }
  return 0;
}

void on_log_message(LinphoneLoggingService*, const char* domain, LinphoneLogLevel, const char* message) {
  if (message == nullptr) return;
  // Standard error is the library's only outlet; the program discards it.
  std::fprintf(stderr, "%s: %s\n", domain != nullptr ? domain : "sip", message);
  if (tells_of_request_not_made(message)) request_not_made = true;
  if (tells_of_refused_certificate(message)) {
    certificate_refused = true;
  } else if (tells_of_failed_handshake(message)) {
    handshake_failed = true;
  }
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

CallReason reason_of(LinphoneReason reason) {
  switch (reason) {
    case LinphoneReasonNone:
      return CallReason::none;
    case LinphoneReasonBusy:
    case LinphoneReasonDoNotDisturb:
      return CallReason::busy;
    case LinphoneReasonDeclined:
      return CallReason::declined;
    case LinphoneReasonNotAnswered:
    case LinphoneReasonTemporarilyUnavailable:
      return CallReason::no_answer;
    case LinphoneReasonNotFound:
    case LinphoneReasonAddressIncomplete:
    case LinphoneReasonGone:
      return CallReason::not_found;
    case LinphoneReasonIOError:
    case LinphoneReasonNoResponse:
    case LinphoneReasonServerTimeout:
      return CallReason::network;
    default:
      return CallReason::other;
  }
}

class LinphoneSipCore final : public SipCore {
 public:
  explicit LinphoneSipCore(const CoreSetup& setup);
  ~LinphoneSipCore() override;
  bool ready() const { return core_ != nullptr; }

  void attach(CoreEvents& events) override { events_ = &events; }
  bool register_account(features::phone::Provision& profile) override;
  void retry_registration() override;
  bool call(std::string_view number, std::string_view domain) override;
  bool send_digit(char digit) override {
    return call_ != nullptr && linphone_call_send_dtmf(call_, digit) == 0;
  }
  bool hold() override {
    return toggle(LinphoneCallStateStreamsRunning, linphone_call_pause, LinphoneCallStatePausing);
  }
  bool resume() override {
    return toggle(LinphoneCallStatePaused, linphone_call_resume, LinphoneCallStateResuming);
  }
  bool answer() override;
  bool decline() override {
    return call_ != nullptr && linphone_call_decline(call_, LinphoneReasonDeclined) == 0;
  }
  bool hang_up() override { return call_ != nullptr && linphone_call_terminate(call_) == 0; }
  void end_calls() override;
  void set_microphone(bool on) override { linphone_core_enable_mic(core_, on ? TRUE : FALSE); }
  void iterate() override { linphone_core_iterate(core_); }
  RegistrationFailure registration_failure() const override;
  void unregister(std::chrono::milliseconds wait) override;

  void on_registration(LinphoneRegistrationState state);
  void on_call(LinphoneCall* call, LinphoneCallState state);
  void on_ack_received(LinphoneCall* call);

 private:
  void release_call();
  bool toggle(LinphoneCallState from, LinphoneStatus (*act)(LinphoneCall*), LinphoneCallState under_way);
  bool call_in(LinphoneCallState state) const {
    return call_ != nullptr && linphone_call_get_state(call_) == state;
  }

  CoreEvents* events_ = nullptr;
  LinphoneCore* core_ = nullptr;
  LinphoneAccount* account_ = nullptr;
  LinphoneCall* call_ = nullptr;
  LinphoneCallCbs* call_cbs_ = nullptr;
  // An answered call is up once the caller's ACK has come: the library says "connected" as soon as
  // its 200 is sent, and a caller that never hears it (a response lost on its way) never sends one.
  bool awaiting_ack_ = false;
};

LinphoneSipCore* self_of(LinphoneCore* core) {
  return static_cast<LinphoneSipCore*>(linphone_core_get_user_data(core));
}

void on_registration_changed(LinphoneCore* core, LinphoneAccount*, LinphoneRegistrationState state,
                             const char*) {
  self_of(core)->on_registration(state);
}

void on_call_changed(LinphoneCore* core, LinphoneCall* call, LinphoneCallState state, const char*) {
  self_of(core)->on_call(call, state);
}

void on_ack_processing(LinphoneCall* call, LinphoneHeaders*, bool_t is_received) {
  if (is_received) self_of(linphone_call_get_core(call))->on_ack_received(call);
}

LinphoneSipCore::LinphoneSipCore(const CoreSetup& setup) {
  LinphoneLoggingService* logging = linphone_logging_service_get();
  linphone_logging_service_set_log_level_mask(
      logging, LinphoneLogLevelWarning | LinphoneLogLevelError | LinphoneLogLevelFatal);
  LinphoneFactory* factory = linphone_factory_get();
  LinphoneLoggingServiceCbs* log_cbs = linphone_factory_create_logging_service_cbs(factory);
  linphone_logging_service_cbs_set_log_message_written(log_cbs, on_log_message);
  linphone_logging_service_add_callbacks(logging, log_cbs);
  linphone_logging_service_cbs_unref(log_cbs);

  // The library's folders are the engine's scratch folder, removed at exit, so nothing of a session
  // (call log, database, keys) outlives the engine. The library appends file names to them as
  // they are: they end with a slash.
  if (!setup.scratch.empty()) {
    const std::string folder = setup.scratch + "/";
    linphone_factory_set_data_dir(factory, folder.c_str());
    linphone_factory_set_config_dir(factory, folder.c_str());
    linphone_factory_set_download_dir(factory, folder.c_str());
  }
  LinphoneConfig* config = linphone_factory_create_config_from_string(factory, kSettings);
  core_ = linphone_factory_create_core_with_config_3(factory, config, nullptr);
  linphone_config_unref(config);
  if (core_ == nullptr) return;
  linphone_core_set_user_data(core_, this);

  LinphoneCoreCbs* cbs = linphone_factory_create_core_cbs(factory);
  linphone_core_cbs_set_account_registration_state_changed(cbs, on_registration_changed);
  linphone_core_cbs_set_call_state_changed(cbs, on_call_changed);
  linphone_core_add_callbacks(core_, cbs);
  linphone_core_cbs_unref(cbs);
  call_cbs_ = linphone_factory_create_call_cbs(factory);
  linphone_call_cbs_set_ack_processing(call_cbs_, on_ack_processing);

  // liblinphone gives no access to its TLS settings; this process-wide hook of the SIP stack is the
  // one way to see the server's certificate while it is checked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  belle_sip_tls_set_verify_error_cb(reinterpret_cast<void*>(&check_server_name));
#pragma GCC diagnostic pop
  linphone_core_verify_server_certificates(core_, TRUE);
  linphone_core_verify_server_cn(core_, TRUE);
  linphone_core_set_root_ca(core_, setup.ca_file.empty() ? kSystemTrustStore : setup.ca_file.c_str());
  linphone_core_set_call_logs_database_path(core_, nullptr);
  linphone_core_set_zrtp_secrets_file(core_, nullptr);
  linphone_core_set_user_agent(core_, "vantrel-sip", setup.version.c_str());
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
  // The phone has no text messages. Refused at the door, a MESSAGE never reaches the library's chat
  // code, which ends the process on the first one it is sent where the library's address grammar
  // is not installed (Debian ships liblinphone without it).
  linphone_core_disable_chat(core_, LinphoneReasonNotAcceptable);
  if (!setup.scratch.empty()) {
    const auto ring = std::filesystem::path(setup.scratch) / "ring.wav";
    write_ring(ring);
    linphone_core_set_ring(core_, ring.c_str());
  }
  linphone_core_set_ringback(core_, nullptr);
  if (setup.no_sound || !setup.sound_file.empty()) {
    linphone_core_set_use_files(core_, TRUE);
    linphone_core_set_play_file(core_, setup.sound_file.empty() ? nullptr : setup.sound_file.c_str());
    linphone_core_set_record_file(core_, nullptr);
  }
  linphone_core_start(core_);
}

LinphoneSipCore::~LinphoneSipCore() {
  release_call();
  if (account_ != nullptr) linphone_account_unref(account_);
  if (call_cbs_ != nullptr) linphone_call_cbs_unref(call_cbs_);
  if (core_ != nullptr) {
    linphone_core_stop(core_);
    linphone_core_unref(core_);
  }
}

bool LinphoneSipCore::register_account(features::phone::Provision& profile) {
  LinphoneFactory* factory = linphone_factory_get();
  // TLS only: the profile names no transport, and trying a clear one would let anyone on the path
  // turn the session into one that shows the digest exchange and every call.
  const std::string& server_part = profile.proxy.empty() ? profile.domain : profile.proxy;
  const std::string server = "sip:" + server_part + ";transport=tls";
  expected_host = std::string(service_host(server_part));
  set_response_route(service_host(server_part), service_port(server_part, 5061));
  const std::string identity = "sip:" + profile.user + "@" + profile.domain;
  LinphoneAddress* server_address = linphone_factory_create_address(factory, server.c_str());
  LinphoneAddress* identity_address = linphone_factory_create_address(factory, identity.c_str());
  if (server_address == nullptr || identity_address == nullptr) {
    if (server_address) linphone_address_unref(server_address);
    if (identity_address) linphone_address_unref(identity_address);
    explicit_bzero(profile.password.data(), profile.password.size());
    return false;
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
  explicit_bzero(profile.password.data(), profile.password.size());
  linphone_core_add_auth_info(core_, auth);
  linphone_auth_info_unref(auth);

  account_ = linphone_core_create_account(core_, params);
  linphone_account_params_unref(params);
  linphone_core_add_account(core_, account_);
  linphone_core_set_default_account(core_, account_);
  return true;
}

void LinphoneSipCore::retry_registration() {
  certificate_refused = false;
  handshake_failed = false;
  linphone_core_refresh_registers(core_);
}

bool LinphoneSipCore::call(std::string_view number, std::string_view domain) {
  if (call_ != nullptr) return false;
  const std::string target = "sip:" + std::string(number) + "@" + std::string(domain);
  LinphoneAddress* address = linphone_factory_create_address(linphone_factory_get(), target.c_str());
  if (address == nullptr) return false;
  LinphoneCallParams* params = linphone_core_create_call_params(core_, nullptr);
  bctbx_list_t* encryptions =
      bctbx_list_append(nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(LinphoneMediaEncryptionSRTP)));
  linphone_call_params_enable_capability_negotiations(params, TRUE);
  linphone_call_params_set_supported_encryptions(params, encryptions);
  bctbx_list_free(encryptions);
  LinphoneCall* call = linphone_core_invite_address_with_params(core_, address, params);
  linphone_call_params_unref(params);
  linphone_address_unref(address);
  if (call == nullptr) return false;
  if (call_ == nullptr) call_ = linphone_call_ref(call);
  return true;
}

bool LinphoneSipCore::answer() {
  if (call_ == nullptr) return false;
  LinphoneCallParams* params = linphone_core_create_call_params(core_, call_);
  const bool ok = linphone_call_accept_with_params(call_, params) == 0;
  linphone_call_params_unref(params);
  return ok;
}

// Taken only from the settled state it starts from (the library takes a pause while a re-INVITE is
// still under way and then sends nothing, and leaves a refused resume half begun), and true only
// when the SIP stack made the re-INVITE: the call then ends up held or connected, or back where it
// was when the far end refuses.
bool LinphoneSipCore::toggle(LinphoneCallState from, LinphoneStatus (*act)(LinphoneCall*),
                             LinphoneCallState under_way) {
  if (!call_in(from)) return false;
  request_not_made = false;
  return act(call_) == 0 && call_in(under_way) && !request_not_made;
}

void LinphoneSipCore::end_calls() {
  if (call_ != nullptr) linphone_core_terminate_all_calls(core_);
  release_call();
}

void LinphoneSipCore::release_call() {
  awaiting_ack_ = false;
  if (call_ == nullptr) return;
  linphone_call_unref(call_);
  call_ = nullptr;
}

RegistrationFailure LinphoneSipCore::registration_failure() const {
  if (certificate_refused) return RegistrationFailure::certificate_refused;
  if (handshake_failed) return RegistrationFailure::no_tls;
  if (account_ == nullptr) return RegistrationFailure::unreachable;
  switch (linphone_account_get_error(account_)) {
    case LinphoneReasonForbidden:
    case LinphoneReasonUnauthorized:
      return RegistrationFailure::wrong_password;
    case LinphoneReasonIOError:
    case LinphoneReasonNoResponse:
    case LinphoneReasonServerTimeout:
    case LinphoneReasonNone:
      return RegistrationFailure::unreachable;
    default:
      return RegistrationFailure::refused;
  }
}

void LinphoneSipCore::on_registration(LinphoneRegistrationState state) {
  if (events_ == nullptr) return;
  if (state == LinphoneRegistrationOk) {
    certificate_refused = false;
    handshake_failed = false;
    events_->registered();
  } else if (state == LinphoneRegistrationFailed) {
    events_->registration_failed(registration_failure());
  }
}

void LinphoneSipCore::on_call(LinphoneCall* call, LinphoneCallState state) {
  if (call_ != nullptr && call != call_) {
    // One call at a time: anything beside the call in progress is turned away as busy.
    if (state == LinphoneCallStateIncomingReceived) linphone_call_decline(call, LinphoneReasonBusy);
    return;
  }
  if (events_ == nullptr) return;
  switch (state) {
    case LinphoneCallStateIncomingReceived: {
      const LinphoneAddress* remote = linphone_call_get_remote_address(call);
      const char* user = remote != nullptr ? linphone_address_get_username(remote) : nullptr;
      if (!events_->incoming_call(user != nullptr ? user : "")) {
        linphone_call_decline(call, LinphoneReasonBusy);
        return;
      }
      call_ = linphone_call_ref(call);
      awaiting_ack_ = true;
      linphone_call_add_callbacks(call_, call_cbs_);
      return;
    }
    case LinphoneCallStateOutgoingInit:
      if (call_ == nullptr) call_ = linphone_call_ref(call);
      return;
    case LinphoneCallStateOutgoingRinging:
    case LinphoneCallStateOutgoingEarlyMedia:
      events_->call_changed(CallEvent::ringing, CallReason::none);
      return;
    case LinphoneCallStateConnected:
    case LinphoneCallStateStreamsRunning:
      if (!awaiting_ack_) events_->call_changed(CallEvent::connected, CallReason::none);
      return;
    case LinphoneCallStatePaused:
      // "held" once the far end has agreed: until then the call cannot be taken back.
      events_->call_changed(CallEvent::held, CallReason::none);
      return;
    case LinphoneCallStateError:
      events_->call_changed(CallEvent::failed, reason_of(linphone_call_get_reason(call)));
      return;
    case LinphoneCallStateEnd:
      events_->call_changed(CallEvent::ended, reason_of(linphone_call_get_reason(call)));
      return;
    case LinphoneCallStateReleased:
      release_call();
      return;
    default:
      return;
  }
}

void LinphoneSipCore::on_ack_received(LinphoneCall* call) {
  if (call != call_ || !awaiting_ack_) return;
  awaiting_ack_ = false;
  const auto state = linphone_call_get_state(call);
  if (events_ != nullptr && (state == LinphoneCallStateConnected || state == LinphoneCallStateStreamsRunning))
    events_->call_changed(CallEvent::connected, CallReason::none);
}

void LinphoneSipCore::unregister(std::chrono::milliseconds wait) {
  end_calls();
  if (account_ == nullptr || linphone_account_get_state(account_) != LinphoneRegistrationOk) return;
  LinphoneAccountParams* params = linphone_account_params_clone(linphone_account_get_params(account_));
  linphone_account_params_enable_register(params, FALSE);
  linphone_account_set_params(account_, params);
  linphone_account_params_unref(params);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline &&
         linphone_account_get_state(account_) != LinphoneRegistrationCleared) {
    linphone_core_iterate(core_);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
}  // namespace vantrel::sip

extern "C" __attribute__((visibility("default"))) vantrel::sip::SipCore* vantrel_make_sip_core_v1(
    const vantrel::sip::CoreSetup& setup) {
  auto* core = new vantrel::sip::LinphoneSipCore(setup);
  if (core->ready()) return core;
  delete core;
  return nullptr;
}
