#pragma once

// What crosses the pipes to the SIP engine: one JSON object per line each way. Commands go down with
// their keys in ascending order and an `id`; replies and state events come up, interleaved.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::features::phone {

// A SIP device profile. Unknown keys are skipped; `proxy` is empty when missing.
struct Provision {
  std::string user;
  std::string domain;
  std::string auth_user;
  std::string password;
  std::string proxy;
};
VANTREL_RECORD(Provision, "Provision", field("user", &R::user), field("domain", &R::domain),
               field("authUser", &R::auth_user), field("password", &R::password),
               field("proxy", &R::proxy).or_default())

// The phone's state as the engine last reported it.
struct PhoneState {
  uint64_t sequence = 0;
  std::string phase;
  bool registered = false;
  std::string number;
  bool muted = false;
  uint64_t elapsed_seconds = 0;
  std::string notice;
  friend bool operator==(const PhoneState&, const PhoneState&) = default;
};
VANTREL_RECORD(PhoneState, "PhoneState", field("sequence", &R::sequence), field("phase", &R::phase),
               field("registered", &R::registered), field("number", &R::number), field("muted", &R::muted),
               field("elapsedSeconds", &R::elapsed_seconds), field("notice", &R::notice))

// The answer to one command.
struct EngineReply {
  uint64_t id = 0;
  bool ok = false;
};

struct ProtocolFailure {};
using EngineLine = std::variant<PhoneState, EngineReply, ProtocolFailure>;

inline constexpr size_t kEngineLineLimit = 8192;    // an engine line, its line feed included
inline constexpr size_t kCommandTextLimit = 8190;   // a command's JSON text, before its line feed
inline constexpr std::string_view kIdleNotice = "Connect a provisioned SIP device to begin.";
inline constexpr std::string_view kDisconnectedNotice = "Native phone disconnected. Reconnect the device.";
inline constexpr std::string_view kUnsupportedCommand =
    "Unsupported phone command or number. Use an international number beginning with +.";
inline constexpr std::string_view kBadSipFields = "Check the SIP device fields supplied by Zoom.";

// Phase "unavailable" with the idle notice: no engine to ask.
PhoneState idle_phone_state();
// The idle state with the disconnected notice: what an engine link shows once its reader stopped.
PhoneState disconnected_phone_state();

bool is_phone_phase(std::string_view phase);

Result<void> check_sip_fields(const Provision& profile);
Result<void> check_phone_command(std::string_view op, std::string_view value);

// {"authUser","domain","op":"provision","password","proxy","user"}; unchecked.
Json provision_message(const Provision& profile);

// One line as read, its line feed included.
EngineLine parse_engine_line(std::string_view line);

}  // namespace vantrel::features::phone
