#include "core/json/structural_index.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/json/reader.hpp"
#include "core/json/scan.hpp"
#include "core/large_pages.hpp"

namespace vantrel::json {

namespace {

using Positions = simdjson::internal::dom_parser_implementation;

// A container spanning more tokens than this is looked up; a smaller one is stepped over.
constexpr uint32_t kFar = 32;
// An index that grew for a large text gives its storage back afterwards rather than keeping it for
// the life of its thread (in bytes of text; the positions take four bytes per byte, most of it
// never touched).
constexpr std::size_t kKeptCapacity = std::size_t{64} << 20;

// The positions of the last index this thread let go, kept for the next text: a relay reads answer
// after answer, and memory touched once is cheaper than memory the system must map afresh.
std::unique_ptr<Positions>& spare_positions() {
  thread_local std::unique_ptr<Positions> spare;
  return spare;
}

std::unique_ptr<Positions> positions_for(std::size_t size) {
  std::unique_ptr<Positions>& spare = spare_positions();
  // The first pass wants room for one more byte than it reads.
  if (spare && spare->capacity() > size) return std::move(spare);
  const std::size_t capacity = std::max(size + 1, std::size_t{4096});
  std::unique_ptr<Positions> made;
  if (simdjson::get_active_implementation()->create_dom_parser_implementation(capacity, kMaxDepth, made) !=
      simdjson::SUCCESS)
    throw std::bad_alloc();
  // Up to one position per byte, written from the start: only the steps written are mapped, 2 MiB at a
  // time instead of 4 KiB, where the system offers it.
  prefer_large_pages(made->structural_indexes.get(), capacity * sizeof(uint32_t));
  return made;
}

using scan::is_digit;
using scan::is_space;

// The first pass has already refused ill-formed UTF-8, control characters inside strings and strings
// that never close, and a string's token ends at its closing quote (anything after it is a token of its
// own): what is left is to find that quote and to check the escapes.
bool check_string(const Tokens& t, uint32_t i, bool& escapes) {
  const std::size_t start = t.offset(i) + 1;
  std::size_t end = t.next_offset(i);
  // The opening quote mark stops the walk back.
  while (is_space(t.text()[end - 1])) --end;
  if (end <= start || t.text()[end - 1] != '"') return false;
  const std::string_view bytes(t.text() + start, end - 1 - start);
  // Sixteen bytes at a time: the text has padding after its end, so the last step may read past it.
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    uint32_t flagged = scan::backslash16(bytes.data() + pos);
    if (bytes.size() - pos < 16) flagged &= (uint32_t{1} << (bytes.size() - pos)) - 1;
    if (flagged == 0) {
      pos += 16;
      continue;
    }
    // The escape, an escaped quote mark with it.
    pos += static_cast<std::size_t>(__builtin_ctz(flagged));
    escapes = true;
    const std::size_t n = read_escape(bytes, pos).length;
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

// Whether the strict reader reads the number at `i` (well formed, as the caller has seen) to a value:
// one the quick test below is unsure of is read here on its own, and the writer reads it the same way,
// so one unusual number costs its own reading and not the whole text's. Only a number that does not
// fit a double at all is refused, and the strict reader then words it over the whole text.
bool reads_strictly(const Tokens& t, uint32_t i) {
  TextReader reader(std::string_view(t.text() + t.offset(i), t.next_offset(i) - t.offset(i)));
  Number n;
  return reader.read_number(n);
}

// The number's form, and a value surely inside what a double holds: an integer of at most 20 digits
// (wider ones, read as floats, may not fit), a float whose leading digit stands within 10^±300.
bool check_number(const Tokens& t, uint32_t i) {
  const char* p = t.text() + t.offset(i);
  const char* const end = t.text() + t.next_offset(i);
  if (*p == '-') ++p;
  if (p == end || !is_digit(*p)) return false;
  const char* const whole = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p != end && is_digit(*p)) ++p;
  }
  const long whole_digits = p - whole;
  const bool zero_whole = *whole == '0';
  bool is_float = false;
  long leading_zeros = 0;
  bool all_zero = zero_whole;
  if (p != end && *p == '.') {
    is_float = true;
    ++p;
    if (p == end || !is_digit(*p)) return false;
    const char* const fraction = p;
    while (p != end && *p == '0') ++p;
    leading_zeros = p - fraction;
    if (p != end && is_digit(*p)) all_zero = false;
    while (p != end && is_digit(*p)) ++p;
  }
  long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    while (p != end && is_digit(*p)) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (negative) exponent = -exponent;
  }
  if (p != end && !is_space(*p)) return false;
  if (!is_float) return whole_digits <= 20 || reads_strictly(t, i);
  if (all_zero) return (exponent > -100000 && exponent < 100000) || reads_strictly(t, i);
  const long magnitude = (zero_whole ? -(leading_zeros + 1) : whole_digits - 1) + exponent;
  return (magnitude >= -300 && magnitude <= 300) || reads_strictly(t, i);
}

bool check_literal(const Tokens& t, uint32_t i, std::string_view literal) {
  const std::size_t start = t.offset(i);
  const std::size_t end = t.next_offset(i);
  return end - start >= literal.size() &&
         std::memcmp(t.text() + start, literal.data(), literal.size()) == 0 &&
         (start + literal.size() == end || is_space(t.text()[start + literal.size()]));
}

bool check_scalar(const Tokens& t, uint32_t i, bool& escapes) {
  switch (t.byte(i)) {
    case '"':
      return check_string(t, i, escapes);
    case 't':
      return check_literal(t, i, "true");
    case 'f':
      return check_literal(t, i, "false");
    case 'n':
      return check_literal(t, i, "null");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return check_number(t, i);
    default:
      return false;
  }
}

// One value and nothing after it, the grammar held token by token with a stack of the open
// containers; containers spanning many tokens are noted in `far`, in the order they open.
bool check_value(const Tokens& t, std::vector<FarEnd>& far, bool& escapes) {
  enum class Next { value, key, after };
  constexpr uint32_t kNoEntry = UINT32_MAX;
  uint32_t open[kMaxDepth];
  // Where each open container's entry stands in the table: a container gets one as it opens, so the
  // table stays in the order of opening, and gives it up (with those of what it holds, none of which
  // can be far when it is not) when it closes near. An array's elements get none: they are walked,
  // never stepped over, so the rows of a long list cost the table nothing.
  uint32_t entry[kMaxDepth];
  bool in_object[kMaxDepth];
  int depth = 0;
  uint32_t i = 0;
  Next next = Next::value;
  const auto close = [&](uint32_t at) {
    --depth;
    if (entry[depth] == kNoEntry) return;
    if (at - open[depth] <= kFar) {
      far.resize(entry[depth]);
    } else {
      far[entry[depth]].close = at;
    }
  };
  for (;;) {
    switch (next) {
      case Next::value: {
        const char c = t.byte(i);
        if (c == '[' || c == '{') {
          if (depth == kMaxDepth) return false;
          open[depth] = i;
          if (depth > 0 && !in_object[depth - 1]) {
            entry[depth] = kNoEntry;
          } else {
            entry[depth] = static_cast<uint32_t>(far.size());
            far.push_back({i, 0});
          }
          in_object[depth] = c == '{';
          ++depth;
          ++i;
          if (t.byte(i) == (c == '{' ? '}' : ']')) {
            close(i++);
            next = Next::after;
          } else {
            next = c == '{' ? Next::key : Next::value;
          }
          break;
        }
        if (!check_scalar(t, i, escapes)) return false;
        ++i;
        next = Next::after;
        break;
      }
      case Next::key:
        if (t.byte(i) != '"' || !check_string(t, i, escapes) || t.byte(i + 1) != ':') return false;
        i += 2;
        next = Next::value;
        break;
      case Next::after: {
        if (depth == 0) return i == t.count();
        const bool object = in_object[depth - 1];
        const char c = t.byte(i);
        if (c == ',') {
          ++i;
          next = object ? Next::key : Next::value;
        } else if (c == (object ? '}' : ']')) {
          close(i++);
        } else {
          return false;
        }
        break;
      }
    }
  }
}

}  // namespace

uint32_t Tokens::close_of(uint32_t i) const {
  uint32_t depth = 0;
  const uint32_t stop = std::min(count_, i + kFar + 1);
  for (uint32_t j = i; j < stop; ++j) {
    switch (text_[at_[j]]) {
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0) return j;
        break;
      default:
        break;
    }
  }
  return std::lower_bound(far_.begin(), far_.end(), i,
                          [](const FarEnd& f, uint32_t at) { return f.open < at; })
      ->close;
}

std::string_view Tokens::raw_string(uint32_t i) const {
  const std::size_t start = at_[i] + 1;
  std::size_t end = next_offset(i);
  while (is_space(text_[end - 1])) --end;
  return text_.substr(start, end - 1 - start);
}

std::string_view Tokens::string_at(uint32_t i, std::string& scratch) const {
  const std::string_view raw = raw_string(i);
  // Inside a checked string only a backslash is flagged; most strings here are short keys.
  const bool escaped = raw.size() <= 16
                           ? (scan::escaped16(raw.data()) & ((uint32_t{1} << raw.size()) - 1)) != 0
                           : std::memchr(raw.data(), '\\', raw.size()) != nullptr;
  if (!escaped) return raw;
  // The strict reader's own unescaping, over the string and its quote marks.
  TextReader reader(std::string_view(raw.data() - 1, raw.size() + 2));
  std::string_view read;
  reader.read_string_view(read, scratch);
  scratch.reserve(scratch.size() + 16);
  return scratch;
}

std::string_view Tokens::value_text(uint32_t i) const {
  const char c = byte(i);
  if (c == '[' || c == '{') return text_.substr(at_[i], at_[close_of(i)] + 1 - at_[i]);
  std::size_t end = next_offset(i);
  while (is_space(text_[end - 1])) --end;
  return text_.substr(at_[i], end - at_[i]);
}

StructuralIndex::StructuralIndex() = default;
StructuralIndex::StructuralIndex(StructuralIndex&&) noexcept = default;
StructuralIndex& StructuralIndex::operator=(StructuralIndex&&) noexcept = default;

StructuralIndex::~StructuralIndex() {
  if (!positions_ || positions_->capacity() > kKeptCapacity) return;
  std::unique_ptr<Positions>& spare = spare_positions();
  if (!spare || spare->capacity() < positions_->capacity()) spare = std::move(positions_);
}

bool StructuralIndex::build(std::string_view text) {
  if (text.size() >= simdjson::SIMDJSON_MAXSIZE_BYTES) return false;
  positions_ = positions_for(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (positions_->stage1(bytes, text.size(), simdjson::stage1_mode::regular) != simdjson::SUCCESS)
    return false;
  count_ = positions_->n_structural_indexes;
  far_.clear();
  escapes_ = false;
  return check_value(tokens(text), far_, escapes_);
}

Tokens StructuralIndex::tokens(std::string_view text) const {
  return Tokens(text, positions_ ? positions_->structural_indexes.get() : nullptr, count_, far_);
}

}  // namespace vantrel::json
