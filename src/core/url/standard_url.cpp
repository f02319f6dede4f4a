/*
 * Turns text into the parts of an absolute ftp, http, https, ws or wss URL, or into none at the
 * first rule it breaks. parse_special_url works on a cleaned copy and cuts it from left to right:
 * scheme, slashes, authority, path. The scheme has to come first, since it decides both whether to
 * go on and which port counts as the default. The host goes to parse_host, which checks a
 * bracketed IPv6 address as it stands and converts anything else to ASCII before looking for an
 * IPv4 address. Nothing is kept between calls.
 */
#include "core/url/standard_url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/url.hpp"
#include "core/text.hpp"

namespace vantrel::url {

namespace {

// Letters are ASCII ones whatever the locale, so no byte of a multi-byte UTF-8 character counts as
// a letter here or is changed by lower().
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return hex_digit_value(c) >= 0; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects a lower-cased scheme. None also means "not accepted": parse_special_url stops on it, so
// a scheme added here becomes one it parses.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces go; every tab, LF and CR goes.
std::string cleaned(std::string_view text) {
  // The casts below matter where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass
  // the "<= 0x20" test and be trimmed.
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  std::string out;
  out.reserve(last - first);
  // This reaches into the middle of the text, so "ht", a newline and "tp" read as "http". Inner
  // spaces stay for the later steps to judge.
  for (size_t i = first; i < last; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out.push_back(text[i]);
  return out;
}

// One IPv4 part: decimal, "0x" hexadecimal or leading-zero octal; none when it does not read. Values
// stop growing past 2^32 so a long part cannot overflow (it fails the range check anyway).
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The size test keeps a lone "0" decimal. "0x" with nothing after it skips the loop and reads as
  // 0, "010" reads as 8, and "08" fails because 8 is no octal digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    const int d = radix == 16 ? hex_digit_value(c) : text::is_ascii_digit(c) ? c - '0' : -1;
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap is 2^33, above the largest limit valid_ipv4 applies (2^32). From there one more
    // digit gives at most 2^33 * 16 + 15, well inside 64 bits.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Decides whether a host must be an IPv4 address; only the last part counts. "a.7" answers true
// and so fails in valid_ipv4, while "7.a" remains a domain.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is ignored, so "1.2.3.4." is judged by "4". With two, the last part is still
  // empty and the answer is false.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Tested apart from ipv4_number so that "09", which is not valid octal, still counts as a number
  // and gets the host refused.
  if (!last.empty() && std::all_of(last.begin(), last.end(), text::is_ascii_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// Accepts one to four parts, the last filling all the bytes the others leave: "127.1" passes as
// 127 and a 24-bit 1.
bool valid_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return false;
  // With n parts the last has 5 - n bytes: below 2^32 for one part, 2^24 for two, 256 for four.
  // The list is never empty, as the split yields at least one part.
  return numbers.back() < (uint64_t{1} << (8 * (5 - numbers.size())));
}

// The standard's IPv6 parser, for validity only.
bool valid_ipv6(std::string_view in) {
  // piece counts the 16-bit groups read so far and p is the read position. For "1::2", "1:" makes
  // piece 1, the second ":" makes it 2 and sets compress, and "2" makes it 3.
  size_t piece = 0, p = 0;
  std::optional<size_t> compress;
  const size_t n = in.size();
  if (p < n && in[p] == ':') {
    if (p + 1 >= n || in[p + 1] != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    // Input is left although eight groups are filled.
    if (piece == 8) return false;
    if (in[p] == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    size_t length = 0;
    while (length < 4 && p < n && is_hex(in[p])) ++p, ++length;
    if (p < n && in[p] == '.') {
      if (length == 0) return false;
      // The digits just read were the first decimal number of an embedded IPv4 address, not a hex
      // group, so they are read again.
      p -= length;
      // The embedded address takes two groups, so at most six may come before it.
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (p < n) {
        // Each number after the first needs a dot before it. After the fourth, whatever is left
        // fails here.
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return false;
        }
        if (p >= n || !text::is_ascii_digit(in[p])) return false;
        int value = -1;
        while (p < n && text::is_ascii_digit(in[p])) {
          if (value == 0) return false;  // a leading zero
          value = value < 0 ? in[p] - '0' : value * 10 + (in[p] - '0');
          if (value > 255) return false;
          ++p;
        }
        ++numbers_seen;
        // Two decimal numbers fill one 16-bit group.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (p < n && in[p] == ':') {
      ++p;
      // A single colon at the end promises a group that never comes.
      if (p >= n) return false;
    } else if (p < n) {
      return false;
    }
    ++piece;
  }
  // Without "::" all eight groups must be written out.
  return compress.has_value() || piece == 8;
}

// "%" is in the set, so an escape that survives decoding makes the host fail.
bool forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  struct Closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
  };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, Closer> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status));
  if (U_FAILURE(status)) return std::nullopt;
  // Keeps the buffer size computed below, and the lengths passed to ICU, within int32_t.
  if (domain.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU calls return at once when handed a failed status, so it must be reset before the second
    // try. The first call has reported the length needed.
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<size_t>(length), '\0');
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  // A result that fills the buffer exactly gives only a "not terminated" warning, which U_FAILURE
  // does not count.
  if (U_FAILURE(status)) return std::nullopt;
  // The URL standard does not check hyphens or DNS lengths.
  constexpr uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                               UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  if (out.empty()) return std::nullopt;
  for (char c : out)
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  return out;
}

// The order matters: escapes are decoded before the conversion, and the IPv4 test sees the
// converted text, so full-width digits count as digits.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.size() < 2 || input.back() != ']' || !valid_ipv6(input.substr(1, input.size() - 2)))
      return std::nullopt;
    return std::string(input);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii) && !valid_ipv4(*ascii)) return std::nullopt;
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Compares without regard to case, so ".%2E" and "%2e%2E" match too.
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lowered;
  for (char c : s) lowered.push_back(lower(c));
  return lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

}  // namespace

std::optional<SpecialUrl> parse_special_url(std::string_view text) {
  const std::string input = cleaned(text);
  // rest and every view cut from it point into input, which therefore has to outlive them; the
  // result gets its own copies.
  std::string_view rest = input;

  // Scheme.
  if (rest.empty() || !is_alpha(rest[0])) return std::nullopt;
  size_t colon = 0;
  while (colon < rest.size() && (is_alpha(rest[colon]) || text::is_ascii_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  // Text without a scheme ends here, as in "host/path". "localhost:80" gets past, with "localhost"
  // as its scheme, and fails at the port lookup.
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  SpecialUrl url;
  for (char c : rest.substr(0, colon)) url.scheme.push_back(lower(c));
  const auto default_for_scheme = default_port(url.scheme);
  if (!default_for_scheme) return std::nullopt;  // not special, or file
  rest.remove_prefix(colon + 1);

  // Any run of "/" and "\" before the authority.
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);

  // Authority: up to "/", "\", "?" or "#"; user information ends at its last "@".
  const size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The authority was cut first, so an "@" in the path plays no part. "a@b@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  // Host and port: the port follows the last ":" outside brackets.
  std::string_view host = authority;
  std::string_view port;
  bool in_brackets = false;
  // Stops at the first colon outside brackets. "h:1:2" gives the port text "1:2", which the digit
  // check refuses; the colons of "[::1]:80" are skipped.
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host = authority.substr(0, i);
      port = authority.substr(i + 1);
      break;
    }
  }
  auto parsed_host = parse_host(host);
  if (!parsed_host) return std::nullopt;
  url.host = std::move(*parsed_host);
  // A colon with nothing after it counts as no port.
  if (!port.empty()) {
    uint32_t value = 0;
    for (char c : port) {
      if (!text::is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit, so value cannot overflow however long the port is.
      if (value > 65535) return std::nullopt;
    }
    if (value != *default_for_scheme) url.port = static_cast<uint16_t>(value);
  }

  // Path: up to "?" or "#", segments split at "/" or "\".
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  std::vector<std::string_view> segments;
  if (!path.empty()) {
    std::string_view remaining = path.substr(1);  // the path always starts with a separator here
    while (true) {
      const auto sep = remaining.find_first_of("/\\");
      const auto segment = remaining.substr(0, sep);
      const bool last = sep == std::string_view::npos;
      if (is_double_dot(segment)) {
        // At the root there is nothing to remove, so extra ".." segments have no effect.
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end names a directory, and the empty segment keeps its slash:
        // "/a/b/.." becomes "/a/", not "/a".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        // Empty segments are kept, so "/a//b" stays as it is.
        segments.push_back(segment);
      }
      if (last) break;
      remaining.remove_prefix(sep + 1);
    }
  }
  url.path = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) url.path.push_back('/');
    url.path.append(segments[i]);
  }
  return url;
}

}  // namespace vantrel::url
