#pragma once

// Reading one command argument from the call's payload: the type of the body's parameter
// decides the rule, and a failure is the exact text the interface receives.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json/value_reader.hpp"
#include "records/engine.hpp"
#include "records/page_ref.hpp"
#include "shell/invocation.hpp"

namespace vantrel::shell {

using records::PageRef;
using records::SignInProvider;

// Argument types with no plain C++ counterpart.
using JsonObject = std::map<std::string, Json>;
using TextMap = std::map<std::string, std::string>;
using BoolMap = std::map<std::string, bool>;
using Bytes = std::vector<uint8_t>;

// A stream back to the calling page, named by the payload as "__CHANNEL__:{id}".
class Channel {
 public:
  Channel() = default;
  Channel(uint32_t id, ChannelSender sender, ChannelListening listening = {})
      : id_(id), sender_(std::move(sender)), listening_(std::move(listening)) {}
  uint32_t id() const { return id_; }
  // Messages arrive in the order they were sent. False when the page no longer listens (or no page
  // was named); a stream may then end.
  bool send(const Json& message) const;
  // The same with the message already written as JSON (a record in its declared key order).
  bool send_text(std::string json) const;
  // False once the page is known to have gone, without sending anything: for a stream that waits.
  bool listening() const { return !listening_ || listening_(); }

 private:
  uint32_t id_ = 0;
  ChannelSender sender_;
  ChannelListening listening_;
};

// The payload once read: JSON (object or not), raw bytes, or text that is not JSON at all.
struct ParsedPayload {
  bool bytes = false;
  std::optional<Json> value;  // none when bytes or unparsable
  std::string parse_error;
};
// The text of the payload is taken: it is not read again once parsed, and a long payload's longest
// string takes over its buffer.
ParsedPayload parse_payload(Payload& payload);

// The words the command table uses for each argument type.
template <class T>
struct TypeWord;
template <> struct TypeWord<std::string> { static std::string get() { return "text"; } };
template <> struct TypeWord<bool> { static std::string get() { return "boolean"; } };
template <> struct TypeWord<int64_t> { static std::string get() { return "int64"; } };
template <> struct TypeWord<uint32_t> { static std::string get() { return "uint32"; } };
template <> struct TypeWord<double> { static std::string get() { return "number"; } };
template <> struct TypeWord<Json> { static std::string get() { return "json"; } };
template <> struct TypeWord<JsonObject> { static std::string get() { return "object"; } };
template <> struct TypeWord<TextMap> { static std::string get() { return "text map"; } };
template <> struct TypeWord<BoolMap> { static std::string get() { return "boolean map"; } };
template <> struct TypeWord<Bytes> { static std::string get() { return "bytes"; } };
template <> struct TypeWord<PageRef> { static std::string get() { return "`PageRef`"; } };
template <> struct TypeWord<SignInProvider> { static std::string get() { return "`SignInProvider`"; } };
template <> struct TypeWord<Channel> { static std::string get() { return "channel"; } };
template <class T>
struct TypeWord<std::optional<T>> {
  static std::string get() { return TypeWord<T>::get() + "?"; }
};
template <class T>
struct TypeWord<std::vector<T>> {
  static std::string get() { return "list of " + TypeWord<T>::get(); }
};
template <class T>
  requires records::Record<T>
struct TypeWord<T> {
  static std::string get() { return fmt::format("record `{}`", records::spec_of<T>().name); }
};

namespace detail {

std::string wrap(std::string_view key, std::string_view command, std::string_view reason);
std::string missing(std::string_view key, std::string_view command);
std::string bytes_payload(std::string_view key, std::string_view command);
bool read_channel(Json& value, std::string_view key, std::string_view command, const Invocation& inv,
                  Channel& out, std::string& error);

// Reads `value` into `out`, moving its texts out: each argument's value is read once.
template <class T>
bool convert(Json& value, std::string_view key, std::string_view command, const Invocation& inv, T& out,
             std::string& error) {
  if constexpr (std::is_same_v<T, Json>) {
    out = std::move(value);
    return true;
  } else if constexpr (std::is_same_v<T, Channel>) {
    return read_channel(value, key, command, inv, out, error);
  } else {
    json::ValueReader reader(value, json::ValueReader::Consume{});
    if (records::read_into(reader, out)) return true;
    error = wrap(key, command, reader.error());
    return false;
  }
}

}  // namespace detail

// Reads the argument `key` as T (std::optional<T> for an argument that may be absent), moving its
// value out of the payload: a command reads each key once. False, with the error value's text in
// `error`, when it cannot be read.
template <class T>
bool read_argument(ParsedPayload& payload, std::string_view command, std::string_view key,
                   const Invocation& inv, T& out, std::string& error) {
  if (payload.bytes) {
    error = detail::wrap(key, command, detail::bytes_payload(key, command));
    return false;
  }
  if (!payload.value) {
    error = detail::wrap(key, command, payload.parse_error);
    return false;
  }
  Json& root = *payload.value;
  Json* member = nullptr;
  if (root.is_object()) {
    auto it = root.find(key);
    if (it != root.end()) member = &*it;
  }
  if constexpr (records::is_optional<T>::value) {
    if (member == nullptr || member->is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!detail::convert(*member, key, command, inv, inner, error)) return false;
    out = std::move(inner);
    return true;
  } else {
    if (member == nullptr) {
      error = detail::wrap(key, command, detail::missing(key, command));
      return false;
    }
    return detail::convert(*member, key, command, inv, out, error);
  }
}

}  // namespace vantrel::shell
