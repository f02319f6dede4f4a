// Masking of log text: the secrets the program holds, then three linear scanners, each over the
// output of the one before (tokens, then e-mail addresses, then phone numbers). Everything they look for is
// ASCII, so the scanners work on bytes and only decode UTF-8 to recognise white space and to replace
// ill-formed sequences. Every pass is one walk over its text that copies it once; a caller that keeps
// only the start of the result masks only a start of the text (redact_start).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "shell/log.hpp"

namespace vantrel::log {
namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kEmail = "[email]";
constexpr std::string_view kPhone = "[phone]";
// U+FFFD in UTF-8, in place of an ill-formed sequence.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

constexpr std::size_t kHeldSecretsKept = 16;
constexpr std::size_t kShortestHeldSecret = 8;

// A held secret with the table that finds it in one pass over a text (Knuth-Morris-Pratt): for each
// length k of a partial match, the length of the longest proper prefix of the secret that is also a
// suffix of its first k characters.
struct HeldSecret {
  std::string text;
  std::vector<std::uint32_t> fallback;

  explicit HeldSecret(std::string_view secret) : text(secret), fallback(secret.size(), 0) {
    for (std::size_t i = 1, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != text[k]) k = fallback[k - 1];
      if (text[i] == text[k]) ++k;
      fallback[i] = static_cast<std::uint32_t>(k);
    }
  }
};

using HeldList = std::vector<HeldSecret>;

// The held secrets, the most recent last. The list is never changed in place: a new secret makes a
// new list, so masking works on the list it took without holding the lock.
struct HeldSecrets {
  std::mutex mutex;  // guards list
  std::shared_ptr<const HeldList> list = std::make_shared<const HeldList>();
};

HeldSecrets& held_secrets() {
  // Never destroyed: lines may still be masked while the process ends.
  static HeldSecrets& held = *new HeldSecrets;
  return held;
}

std::shared_ptr<const HeldList> held_list() {
  HeldSecrets& held = held_secrets();
  std::lock_guard lock(held.mutex);
  return held.list;
}

// Calls found(start) for every place the secret stands in the text, overlapping ones included, in
// one pass.
template <class Found>
void each_occurrence(std::string_view text, const HeldSecret& secret, Found found) {
  const std::string& p = secret.text;
  const std::size_t m = p.size();
  const std::size_t n = text.size();
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (k == 0) {
      // Nothing matched yet: the next possible start is the next copy of the secret's first byte.
      const void* next = std::memchr(text.data() + i, p[0], n - i);
      if (next == nullptr) return;
      i = static_cast<std::size_t>(static_cast<const char*>(next) - text.data());
    }
    while (k > 0 && text[i] != p[k]) k = secret.fallback[k - 1];
    if (text[i] == p[k]) ++k;
    if (k == m) {
      found(i + 1 - m);
      k = secret.fallback[m - 1];
    }
  }
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Copies the text with each range (in order, not overlapping) replaced by the placeholder.
std::string replace_spans(std::string_view s, const Spans& spans, std::string_view placeholder) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (const auto& [begin, end] : spans) {
    out.append(s, at, begin - at);
    out += placeholder;
    at = end;
  }
  out.append(s, at);
  return out;
}

// The ranges of the text that hold a held secret, in order. Places that overlap (one secret inside or
// across another) make one range, so that no piece of either is left when the range is masked.
Spans held_spans(std::string_view text, const HeldList& held) {
  Spans spans;
  for (const HeldSecret& secret : held) {
    // Each secret's places come in order; merged with those found before, all stay in order.
    const auto before = static_cast<std::ptrdiff_t>(spans.size());
    each_occurrence(text, secret, [&](std::size_t at) { spans.emplace_back(at, at + secret.text.size()); });
    std::inplace_merge(spans.begin(), spans.begin() + before, spans.end());
  }
  if (spans.empty()) return spans;
  std::size_t kept = 0;
  for (const auto& span : spans) {
    if (kept > 0 && span.first < spans[kept - 1].second) {
      spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
    } else {
      spans[kept++] = span;
    }
  }
  spans.resize(kept);
  return spans;
}

// Character classes of the scanners, one bit per question, looked up per byte. Bytes from 0x80 up
// belong to no class.
enum : std::uint16_t {
  kDigit = 1 << 0,
  kUpper = 1 << 1,
  kLower = 1 << 2,
  kWord = 1 << 3,       // letters, digits, "-", "." and "_"
  kToken = 1 << 4,      // a credential after "bearer": word characters and "+", "/", "=", "~"
  kLocal = 1 << 5,      // the local part of an address: letters, digits, "%", "+", "-", "." and "_"
  kDomain = 1 << 6,     // a domain: letters, digits, "-" and "."
  kPhoneRun = 1 << 7,   // a phone number's run: digits, " ", "(", ")", "+", "-" and "."
  kBearerGap = 1 << 8,  // what may stand between "bearer" and its credential: ASCII white space and ":"
  kPairEnd = 1 << 9,    // what ends the value of a password or token pair: ASCII white space and "&"
};

constexpr std::array<std::uint16_t, 256> kClasses = [] {
  std::array<std::uint16_t, 256> table{};
  const auto add = [&](std::string_view chars, std::uint16_t bits) {
    for (const char c : chars) table[static_cast<unsigned char>(c)] |= bits;
  };
  for (int c = '0'; c <= '9'; ++c) table[c] |= kDigit | kWord | kToken | kLocal | kDomain | kPhoneRun;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kUpper | kWord | kToken | kLocal | kDomain;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kLower | kWord | kToken | kLocal | kDomain;
  add("-._", kWord | kToken);
  add("+/=~", kToken);
  add("%+-._", kLocal);
  add("-.", kDomain);
  add(" ()+-.", kPhoneRun);
  add("\t\n\v\f\r :", kBearerGap);
  add("\t\n\v\f\r &", kPairEnd);
  return table;
}();

bool is(unsigned char c, std::uint16_t bits) {
  return (kClasses[c] & bits) != 0;
}
bool is(char c, std::uint16_t bits) {
  return is(static_cast<unsigned char>(c), bits);
}

bool is_digit(unsigned char c) {
  return is(c, kDigit);
}
bool is_upper(unsigned char c) {
  return is(c, kUpper);
}
bool is_lower(unsigned char c) {
  return is(c, kLower);
}
bool is_letter(unsigned char c) {
  return is(c, kUpper | kLower);
}
bool is_alnum(unsigned char c) {
  return is(c, kDigit | kUpper | kLower);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return is_upper(static_cast<unsigned char>(c)) ? char(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

bool ends_with_ignoring_ascii_case(std::string_view word, std::string_view end) {
  return word.size() >= end.size() && equals_ignoring_ascii_case(word.substr(word.size() - end.size()), end);
}

// Whether the word names a secret given as a pair, "password=..." or "access_token=...".
bool names_a_secret(std::string_view word) {
  return ends_with_ignoring_ascii_case(word, "password") || ends_with_ignoring_ascii_case(word, "token");
}

// Whether one word (a run of letters, digits, "-", "." and "_") is a secret by its shape.
bool is_secret_word(std::string_view word) {
  if (word.starts_with(kApiKeyPrefix)) return word.size() - kApiKeyPrefix.size() >= 8;
  if (word.size() < 3) return false;
  if (word.starts_with("eyJ")) {
    // A JSON Web Token: a Base64 JSON header of some length, then ".".
    const std::size_t dot = word.substr(3).find('.');
    return dot != std::string_view::npos && dot >= 10;
  }
  if (word.size() < 32) return false;
  bool upper = false, lower = false, digit = false;
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') return false;
    upper |= is_upper(c);
    lower |= is_lower(c);
    digit |= is_digit(c);
  }
  return upper && lower && digit;
}

std::string mask_tokens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // What stays as it stands is copied in runs: `kept` is where the text not yet copied begins, and a
  // replacement copies the run before it first.
  std::size_t kept = 0;
  const auto replace = [&](std::size_t begin, std::size_t end, std::string_view with) {
    out.append(s, kept, begin - kept);
    out += with;
    kept = end;
  };
  // Set after the word "bearer": the next run of token characters is the credential it names. White
  // space keeps it set, and so does ":", so "Bearer: abc" and "bearer:abc" mask the token as well as
  // "Bearer abc" does; any other character clears it.
  bool after_bearer = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (after_bearer && is(c, kToken)) {
      std::size_t end = i;
      while (end < n && is(s[end], kToken)) ++end;
      replace(i, end, kRedacted);
      i = end;
      after_bearer = false;
      continue;
    }
    if (c < 0x80 && !is(c, kWord)) {
      if (!is(c, kBearerGap)) after_bearer = false;
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const text::Utf8Step step = text::decode_utf8(s, i);
      if (!step.valid) replace(i, i + step.length, kReplacementCharacter);
      if (!step.valid || !text::is_white_space(step.value)) after_bearer = false;
      i += step.length;
      continue;
    }
    std::size_t end = i;
    while (end < n && is(s[end], kWord)) ++end;
    const std::string_view word = s.substr(i, end - i);
    if (end + 1 < n && s[end] == '=' && names_a_secret(word) && !is(s[end + 1], kPairEnd)) {
      // The value runs to white space or to the next pair of a query.
      std::size_t value_end = end + 1;
      while (value_end < n && !is(s[value_end], kPairEnd)) ++value_end;
      replace(end + 1, value_end, kRedacted);
      i = value_end;
      after_bearer = false;
      continue;
    }
    if (is_secret_word(word)) replace(i, end, kRedacted);
    after_bearer = equals_ignoring_ascii_case(word, "bearer");
    i = end;
  }
  out.append(s, kept, n - kept);
  return out;
}

std::string mask_emails(std::string s) {
  Spans spans;
  std::size_t search = 0;
  std::size_t previous_end = 0;
  const std::size_t n = s.size();
  for (std::size_t at; (at = s.find('@', search)) != std::string::npos;) {
    std::size_t begin = at;
    while (begin > previous_end && is(s[begin - 1], kLocal)) --begin;
    std::size_t end = at + 1;
    while (end < n && is(s[end], kDomain)) ++end;
    while (end > at + 1 && s[end - 1] == '.') --end;
    const std::string_view domain = std::string_view(s).substr(at + 1, end - at - 1);
    const std::size_t last_dot = domain.rfind('.');
    const bool is_address =
        begin < at && last_dot != std::string_view::npos && last_dot != 0 &&
        domain.size() - last_dot - 1 >= 2 &&
        std::all_of(domain.begin() + last_dot + 1, domain.end(), [](char c) { return is_letter(c); });
    if (is_address) {
      spans.emplace_back(begin, end);
      previous_end = search = end;
    } else {
      search = at + 1;
    }
  }
  if (spans.empty()) return s;
  return replace_spans(s, spans, kEmail);
}

// Whether the character at `next` (with `beyond` one step further out) ends a phone number's run: a
// letter, digit, "/" or "_" joins the run to a longer word; "-" or "." does so only in front of a
// letter or digit.
bool is_phone_boundary(std::string_view s, std::ptrdiff_t next, std::ptrdiff_t beyond) {
  const auto size = static_cast<std::ptrdiff_t>(s.size());
  if (next < 0 || next >= size) return true;
  const auto c = static_cast<unsigned char>(s[next]);
  if (is_alnum(c) || c == '/' || c == '_') return false;
  if (c == '-' || c == '.')
    return beyond < 0 || beyond >= size || !is_alnum(static_cast<unsigned char>(s[beyond]));
  return true;
}

std::string mask_phones(std::string s) {
  Spans spans;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto left = static_cast<std::ptrdiff_t>(i);
    if (!(is_digit(c) || c == '(' || c == '+') || !is_phone_boundary(s, left - 1, left - 2)) {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    std::size_t trimmed_end = i;
    int digits = 0;
    while (run_end < n && is(s[run_end], kPhoneRun)) {
      if (is_digit(static_cast<unsigned char>(s[run_end]))) {
        ++digits;
        trimmed_end = run_end + 1;
      }
      ++run_end;
    }
    const auto right = static_cast<std::ptrdiff_t>(trimmed_end);
    if (digits >= 10 && digits <= 15 && is_phone_boundary(s, right, right + 1))
      spans.emplace_back(i, trimmed_end);
    i = std::max(i + 1, run_end);
  }
  if (spans.empty()) return s;
  return replace_spans(s, spans, kPhone);
}

// Every pass over a text: the held secrets, then tokens, e-mail addresses and phone numbers, each over
// the output of the one before.
std::string mask(std::string_view text, const HeldList& held) {
  const Spans spans = held_spans(text, held);
  if (spans.empty()) return mask_phones(mask_emails(mask_tokens(text)));
  return mask_phones(mask_emails(mask_tokens(replace_spans(text, spans, kRedacted))));
}

// The furthest end of a held secret that runs across a place in the text (starts before it and ends
// after it); 0 when none does.
std::size_t held_across(std::string_view text, std::size_t place, const HeldList& held) {
  std::size_t furthest = 0;
  for (const HeldSecret& secret : held) {
    const std::size_t m = secret.text.size();
    const std::size_t from = place >= m ? place - m + 1 : 0;
    const std::size_t to = std::min(text.size(), place + m - 1);
    if (to <= from) continue;
    each_occurrence(text.substr(from, to - from), secret,
                    [&](std::size_t start) { furthest = std::max(furthest, from + start + m); });
  }
  return furthest;
}

// Whether the passes after the held secrets may see a text cut between the bytes c and d: nothing they
// replace may run across. A pair's value runs to white space or "&", and so does every other run they
// replace (words, tokens, addresses), so one of the two must be such; a phone number's run takes
// spaces, so not both may belong to one.
bool may_cut_between(unsigned char c, unsigned char d) {
  return (is(c, kPairEnd) || is(d, kPairEnd)) && !(is(c, kPhoneRun) && is(d, kPhoneRun));
}

// The first place at or after `at` where the text may be cut before masking, or its end: no held
// secret runs across it, and the passes after see nothing they replace running across it. A held
// secret that ends or starts there is a "[redacted]" to them, whose brackets end every run they replace
// but a pair's value, and a value with "[redacted]" in it is masked whole anyway. So masking the part
// before such a place gives exactly the start of what masking the whole text gives.
std::size_t masking_cut(std::string_view text, std::size_t at, const HeldList& held) {
  const std::size_t n = text.size();
  if (at == 0 || at >= n) return std::min(at, n);
  std::size_t place = at;
  while (place < n) {
    if (!may_cut_between(static_cast<unsigned char>(text[place - 1]),
                         static_cast<unsigned char>(text[place]))) {
      ++place;
      continue;
    }
    const std::size_t across = held_across(text, place, held);
    if (across == 0) return place;
    place = across;
  }
  return n;
}

}  // namespace

void mask_held_secret(std::string_view secret) {
  if (secret.size() < kShortestHeldSecret) return;
  HeldSecrets& held = held_secrets();
  std::lock_guard lock(held.mutex);
  const HeldList& now = *held.list;
  if (std::any_of(now.begin(), now.end(), [&](const HeldSecret& s) { return s.text == secret; })) return;
  auto next = std::make_shared<HeldList>();
  next->reserve(kHeldSecretsKept);
  // The oldest goes when the list is full.
  const std::size_t keep = std::min(now.size(), kHeldSecretsKept - 1);
  next->insert(next->end(), now.end() - static_cast<std::ptrdiff_t>(keep), now.end());
  next->emplace_back(secret);
  held.list = std::move(next);
}

std::string redact(std::string_view text) {
  return mask(text, *held_list());
}

MaskedStart redact_start(std::string_view text, std::size_t at) {
  const auto held = held_list();
  const std::size_t cut = masking_cut(text, at, *held);
  return {mask(text.substr(0, cut), *held), cut};
}

}  // namespace vantrel::log
