#include "shell/arguments.hpp"

#include <bit>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::shell {

bool Channel::send(const Json& message) const {
  return send_text(json::write(message));
}

bool Channel::send_text(std::string json) const {
  return sender_ && sender_(id_, std::move(json));
}

namespace {

// A payload this long may carry a picked file as one long base64 string.
constexpr std::size_t kLongPayload = std::size_t{1} << 20;
// Strings at least this long are lifted out of the text before it is read.
constexpr std::size_t kLongString = std::size_t{64} << 10;

bool plain_string_byte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The first index from `at` on whose byte is not plain ASCII that a string holds as it is (a quote, a
// backslash, a control character or a byte beyond ASCII). Sixteen bytes are tested at once where the
// machine can.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__SSE2__)
  // Compared as signed bytes, everything from 0x80 up is below the space too.
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  while (at + 16 <= text.size()) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i other = _mm_or_si128(_mm_cmplt_epi8(c, space),
                                       _mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, backslash)));
    if (const int mask = _mm_movemask_epi8(other); mask != 0)
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < text.size() && plain_string_byte(p[at])) ++at;
  return at;
}

struct Span {
  std::size_t begin = 0, end = 0;  // a string's characters, between its quotes
};

// The long strings of plain ASCII in a JSON text, found by its quotes alone. In a well-formed text
// every quote opens or closes a string; for any other text the spans may be wrong, and the reading
// below notices and reads the text as it is.
std::vector<Span> long_plain_strings(std::string_view text) {
  std::vector<Span> found;
  std::size_t at = 0;
  while ((at = text.find('"', at)) != std::string_view::npos) {
    const std::size_t begin = at + 1;
    at = plain_run_end(text, begin);
    if (at < text.size() && text[at] == '"') {
      if (at - begin >= kLongString) found.push_back({begin, at});
    } else {
      while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    }
    if (at >= text.size()) break;
    ++at;
  }
  return found;
}

// The stand-in for long string `index`: a control character, which a payload can only spell as the
// escape "\u0001", then the index.
constexpr std::string_view kStandInEscape = "\\u0001";
constexpr char kStandInLead = '\x01';

void collect_stand_ins(Json& value, std::vector<Json*>& out) {
  if (value.is_string()) {
    if (const auto& s = value.get_ref<const std::string&>(); !s.empty() && s.front() == kStandInLead)
      out.push_back(&value);
  } else if (value.is_structured()) {
    for (auto& item : value) collect_stand_ins(item, out);
  }
}

// Reads a long payload with its long strings lifted out: the rest is read as a short text with a
// stand-in for each, and the stand-ins are then given their strings. The longest takes over the
// payload's own buffer, so a picked file's tens of megabytes are neither scanned character by character
// nor copied into new memory. None when the short text does not read the same as the whole would; the
// caller then reads the whole text as it is.
std::optional<Json> read_lifting_long_strings(std::string& text) {
  const std::vector<Span> spans = long_plain_strings(text);
  if (spans.empty()) return std::nullopt;
  std::string rest;
  std::size_t from = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    rest.append(text, from, spans[i].begin - from);
    rest.append(kStandInEscape);
    rest.append(std::to_string(i));
    from = spans[i].end;
  }
  rest.append(text, from);
  // Each stand-in is the only way its control character is written, so the rest must hold no other.
  std::size_t escapes = 0;
  for (std::size_t at = 0; (at = rest.find(kStandInEscape, at)) != std::string::npos;
       at += kStandInEscape.size())
    ++escapes;
  if (escapes != spans.size()) return std::nullopt;
  auto value = json::parse(rest);
  if (!value) return std::nullopt;

  std::vector<Json*> stand_ins;
  collect_stand_ins(*value, stand_ins);
  std::vector<Json*> target(spans.size(), nullptr);
  for (Json* s : stand_ins) {
    const std::string_view digits = std::string_view(s->get_ref<const std::string&>()).substr(1);
    std::size_t index = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (read.ec != std::errc() || read.ptr != digits.data() + digits.size() || index >= spans.size() ||
        target[index] != nullptr)
      return std::nullopt;
    target[index] = s;
  }
  // A stand-in may be gone: a repeated key keeps only its last value.
  std::size_t longest = spans.size();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!target[i]) continue;
    if (longest == spans.size() || spans[i].end - spans[i].begin > spans[longest].end - spans[longest].begin)
      longest = i;
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (target[i] && i != longest)
      target[i]->get_ref<std::string&>().assign(text, spans[i].begin, spans[i].end - spans[i].begin);
  }
  if (longest != spans.size()) {
    std::string own = std::move(text);
    own.resize(spans[longest].end);
    own.erase(0, spans[longest].begin);
    target[longest]->get_ref<std::string&>() = std::move(own);
  }
  return std::move(*value);
}

}  // namespace

ParsedPayload parse_payload(Payload& payload) {
  ParsedPayload out;
  if (std::holds_alternative<RawBytes>(payload)) {
    out.bytes = true;
    return out;
  }
  std::string& text = std::get<std::string>(payload);
  if (text.size() >= kLongPayload) {
    if (auto value = read_lifting_long_strings(text)) {
      out.value = std::move(*value);
      std::string().swap(text);
      return out;
    }
  }
  auto parsed = json::parse(text);
  std::string().swap(text);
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

bool read_channel(Json& value, std::string_view key, std::string_view command, const Invocation& inv,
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
  out = Channel(id, inv.channel_sender, inv.channel_listening);
  return true;
}

}  // namespace detail

}  // namespace vantrel::shell
