#include "shell/arguments.hpp"

#include <charconv>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::shell {

bool Channel::send(const Json& message) const {
  return send_text(json::write(message));
}

bool Channel::send_text(std::string json) const {
  return sender_ && sender_(id_, std::move(json));
}

ParsedPayload parse_payload(const Payload& payload) {
  ParsedPayload out;
  if (std::holds_alternative<RawBytes>(payload)) {
    out.bytes = true;
    return out;
  }
  auto parsed = json::parse(std::get<std::string>(payload));
  if (parsed) {
    out.value = std::move(*parsed);
  } else {
    out.parse_error = parsed.error().message;
  }
  return out;
}

namespace detail {

std::string wrap(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing(std::string_view key, std::string_view command) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view key, std::string_view command) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

bool read_channel(Json& value, std::string_view key, std::string_view command, const ChannelSender& sender,
                  Channel& out, std::string& error) {
  std::string text;
  if (!convert(value, key, command, Invocation{}, text, error)) return false;
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  auto refuse = [&] {
    error = fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text, kPrefix);
    return false;
  };
  if (!text.starts_with(kPrefix)) return refuse();
  std::string_view digits = std::string_view(text).substr(kPrefix.size());
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return refuse();
  uint32_t id = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return refuse();
  out = Channel(id, sender);
  return true;
}

}  // namespace detail

}  // namespace vantrel::shell
