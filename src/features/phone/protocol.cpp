/*
 * Checks what is sent to the SIP engine and sorts what comes back. Commands and profiles are held
 * to fixed lengths and characters, but provision_message does no checking, so check_sip_fields has
 * to run before it. Each incoming line becomes a state, a reply or a failure, and nothing is kept
 * between calls.
 */
#include "features/phone/protocol.hpp"

#include <array>

#include "core/json/reader.hpp"

namespace vantrel::features::phone {
namespace {

// A state with a phase outside this list is a protocol failure, which ends the engine link, so a
// new phase must be added here first.
constexpr std::array<std::string_view, 9> kPhases = {"unavailable", "ready",     "dialing", "ringing", "incoming",
                                                     "connected",   "held",      "ended",   "failed"};

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Lengths are in bytes and inclusive. A minimum of 0 lets an empty text pass, which is how a
// profile without a proxy is accepted.
bool field_ok(std::string_view text, size_t min, size_t max, std::string_view extra) {
  if (text.size() < min || text.size() > max) return false;
  for (const unsigned char c : text) {
    if (!is_ascii_alnum(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// A plus and 7 to 15 digits: "+1234567" is just long enough. Spaces, dashes and brackets are
// refused, not stripped.
bool is_call_number(std::string_view value) {
  if (value.size() < 8 || value.size() > 16 || value[0] != '+') return false;
  for (const char c : value.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct ReplyFields {
  bool response = false;
  uint64_t id = 0;
  bool ok = false;
};
VANTREL_RECORD(ReplyFields, "EngineReply", field("response", &R::response), field("id", &R::id),
               field("ok", &R::ok))

}  // namespace

PhoneState idle_phone_state() {
  PhoneState state;
  state.phase = "unavailable";
  state.notice = std::string(kIdleNotice);
  return state;
}

PhoneState disconnected_phone_state() {
  PhoneState state = idle_phone_state();
  state.notice = std::string(kDisconnectedNotice);
  return state;
}

bool is_phone_phase(std::string_view phase) {
  for (const auto p : kPhases)
    if (p == phase) return true;
  return false;
}

Result<void> check_sip_fields(const Provision& p) {
  const bool ok = field_ok(p.user, 1, 128, "+._-") && field_ok(p.domain, 1, 253, ".-") &&
                  field_ok(p.auth_user, 1, 256, "+._-@") && !p.password.empty() && p.password.size() <= 512 &&
                  p.password.find('\0') == std::string::npos && field_ok(p.proxy, 0, 253, ".-:");
  if (!ok) return fail(std::string(kBadSipFields));
  return {};
}

Result<void> check_phone_command(std::string_view op, std::string_view value) {
  // Starts as false, so an unlisted op is refused. Ops without an argument insist on an empty
  // value: "mute" with "" passes, "mute" with "1" does not.
  bool ok = false;
  if (op == "call") {
    ok = is_call_number(value);
  } else if (op == "digit") {
    ok = value.size() == 1 && std::string_view("0123456789*#").find(value[0]) != std::string_view::npos;
  } else if (op == "mute" || op == "hold" || op == "reset" || op == "hangup" || op == "answer" || op == "decline" ||
             op == "snapshot") {
    ok = value.empty();
  }
  if (!ok) return fail(std::string(kUnsupportedCommand));
  return {};
}

Json provision_message(const Provision& p) {
  Json message = Json::object();
  message["op"] = "provision";
  message["user"] = p.user;
  message["domain"] = p.domain;
  message["authUser"] = p.auth_user;
  message["password"] = p.password;
  message["proxy"] = p.proxy;
  return message;
}

EngineLine parse_engine_line(std::string_view line) {
  // The empty test must come first, because back() on an empty view is undefined.
  if (line.empty() || line.size() > kEngineLineLimit || line.back() != '\n') return ProtocolFailure{};
  auto value = json::parse(line);
  if (!value || !value->is_object()) return ProtocolFailure{};
  const auto event = value->find("event");
  // Any other event falls through to the reply reading and fails there unless it carries a true
  // `response`.
  if (event != value->end() && event->is_string() && event->get_ref<const std::string&>() == "state") {
    auto state = records::from_value<PhoneState>(*value);
    if (!state || !is_phone_phase(state->phase)) return ProtocolFailure{};
    return std::move(*state);
  }
  auto reply = records::from_value<ReplyFields>(*value);
  if (!reply || !reply->response) return ProtocolFailure{};
  return EngineReply{reply->id, reply->ok};
}

}  // namespace vantrel::features::phone
