#include "core/json/document.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/reader.hpp"
#include "core/json/scan.hpp"
#include "core/json/structural_index.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel::json {

namespace {

// A key's first eight bytes as one number whose order is the bytes' order (shorter keys padded
// with zero bytes): most keys differ there, so most comparisons are one integer comparison.
uint64_t key_prefix(std::string_view key) {
  // A key is read where it stands in the text, followed by more text or the padding after it, or from
  // storage with eight spare bytes: the eight bytes are always there.
  uint64_t w;
  std::memcpy(&w, key.data(), 8);
  if (key.size() < 8) w &= (uint64_t{1} << (8 * key.size())) - 1;
  return __builtin_bswap64(w);
}

struct Member {
  uint64_t prefix;
  const char* key;
  uint32_t size;
  uint32_t arrival;
};

bool key_before(const Member& a, const Member& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  const uint32_t common = std::min(a.size, b.size);
  if (common > 8) {
    if (const int c = std::memcmp(a.key + 8, b.key + 8, common - 8)) return c < 0;
  }
  if (a.size != b.size) return a.size < b.size;
  return a.arrival < b.arrival;
}
// The prefix holds a key's first eight bytes, so only the bytes after them are compared.
bool same_key(const Member& a, const Member& b) {
  return a.prefix == b.prefix && a.size == b.size &&
         (a.size <= 8 || std::memcmp(a.key + 8, b.key + 8, a.size - 8) == 0);
}

void sort_members(Member* first, Member* last) {
  if (last - first < 2) return;
  if (last - first > 24) {
    std::sort(first, last, key_before);
    return;
  }
  // Objects are mostly small: insertion sort, which also costs one comparison a member when the
  // keys already come in order.
  for (Member* i = first + 1; i < last; ++i) {
    if (!key_before(*i, i[-1])) continue;
    const Member m = *i;
    Member* j = i;
    do {
      *j = j[-1];
      --j;
    } while (j > first && key_before(m, j[-1]));
    *j = m;
  }
}

// Writes the indexed text as compact text straight into the string's storage: the string is grown
// ahead of each value by what that value can take at most, so the loop writes through a pointer with
// no check per byte. The storage has kSlack bytes past what is written so eight bytes can be stored
// at a time. Strings and integers already in the written form are copied from the text as they stand.
class IndexWriter {
 public:
  // With `flush`, `out` is a window of about `expected` bytes handed to `flush` whenever it fills, and
  // left empty at the end; without, the text is appended to `out`. With `helpers` too, a long array
  // is written by that many threads besides this one (see split_array).
  IndexWriter(const Tokens& tokens, bool escapes, std::string& out, const TextPieces* flush = nullptr,
              unsigned helpers = 0)
      : tokens_(tokens), escapes_(escapes), out_(&out), flush_(flush), helpers_(flush ? helpers : 0) {}

  // An array this many tokens long, written in pieces, is shared out between threads; each share is
  // whole elements, about kShareBytes of their text.
  static constexpr uint32_t kSplitTokens = uint32_t{1} << 20;
  static constexpr size_t kShareBytes = size_t{32} << 10;

  // Writes the value starting at token `i`, `expected` being about the size of its text.
  void write(uint32_t i, size_t expected) {
    if (flush_) out_->clear();
    const size_t start = out_->size();
    char* p = grow(out_->data() + start, expected + kSlack);
    uint32_t last;
    p = helpers_ > 0 && tokens_.byte(i) == '[' ? array_or_split(p, i, last) : value(p, i, last);
    out_->resize(static_cast<size_t>(p - out_->data()));
    if (flush_) {
      if (!out_->empty()) (*flush_)(*out_);
      out_->clear();
    }
  }

 private:
  static constexpr size_t kSlack = 16;
  static constexpr size_t kBlock = 4096;

  // The write position is passed along and handed back rather than kept in a member: a store through
  // a char pointer may alias anything, so a member would be written back and read again around
  // every byte written. Scalars are written in the loop that meets them; only a nested array or
  // object costs a call. `last` is set to the value's last token.
  [[gnu::always_inline]] char* value(char* p, uint32_t i, uint32_t& last) {
    p = room(p, kMaxFloatText + kSlack);
    switch (tokens_.byte(i)) {
      case 'n':
        last = i;
        return put(p, "null", 4);
      case 't':
        last = i;
        return put(p, "true", 4);
      case 'f':
        last = i;
        return put(p, "false", 5);
      case '"':
        last = i;
        return string(p, tokens_.raw_string(i));
      case '[':
        return array(p, i, last);
      case '{':
        return object(p, i, last);
      default:
        last = i;
        return number(p, i);
    }
  }

  // A key as it sorts: without a backslash in any string, every key is its bytes as they stand.
  std::string_view key_at(uint32_t i) {
    return escapes_ ? tokens_.string_at(i, scratch_) : tokens_.raw_string(i);
  }

  // An integer of up to 18 digits is written as it stands (the text has no leading zeros), but for
  // "-0", which is the integer 0; most floats from their digits; any other number as the strict
  // reader reads it.
  char* number(char* p, uint32_t i) {
    const char* const at = tokens_.text() + tokens_.offset(i);
    const char* const end = tokens_.text() + tokens_.next_offset(i);
    const char* digits = at + (*at == '-');
    const char* q = digits;
    while (q != end && scan::is_digit(*q)) ++q;
    if (q - digits <= 18 && (q == end || (*q != '.' && *q != 'e' && *q != 'E'))) {
      if (q - digits == 1 && *digits == '0') return put(p, "0", 1);
      // In one fixed step: the text has its padding after its end, and value() made room for it here.
      static_assert(kMaxFloatText >= 32);
      std::memcpy(p, at, 32);
      return p + (q - at);
    }
    const bool is_float = q != end && (*q == '.' || *q == 'e' || *q == 'E');
    if (is_float) {
      if (char* written = float_from_digits(p, at, end)) return written;
    }
    TextReader reader(std::string_view(at, static_cast<size_t>(end - at)));
    Number n;
    reader.read_number(n);
    switch (n.type) {
      case Number::Type::Unsigned:
        return std::to_chars(p, p + 24, n.u).ptr;
      case Number::Type::Signed:
        return std::to_chars(p, p + 24, n.i).ptr;
      case Number::Type::Float:
        break;
    }
    return put_float(p, n.f);
  }

  // A float of at most 15 significant digits whose first stands within 10^±300 is written from its
  // digits, without reading it into a double: the double nearest such a decimal gives back exactly
  // those digits as its shortest form, so they are what the writer would write. Null for any other.
  static char* float_from_digits(char* p, const char* at, const char* end) {
    const bool negative = *at == '-';
    const char* s = at + negative;
    char digits[16];
    int n = 0;      // significant digits kept, trailing zeros included until the last is seen
    int kept = 0;   // of them, up to the last that is not a zero
    int whole = 0;  // significant digits before the point
    int zeros = 0;  // zeros after the point before the first significant digit
    for (; s != end && scan::is_digit(*s); ++s) {
      if (n == 0 && *s == '0') continue;
      if (n == 16) return nullptr;
      digits[n++] = *s;
      if (*s != '0') kept = n;
      ++whole;
    }
    if (s != end && *s == '.') {
      for (++s; s != end && scan::is_digit(*s); ++s) {
        if (n == 0 && *s == '0') {
          ++zeros;
          continue;
        }
        if (*s == '0') {
          // A zero counts only when a digit that is not one follows it.
          if (n < 16) digits[n] = '0';
          ++n;
          continue;
        }
        if (n >= 16) return nullptr;
        digits[n++] = *s;
        kept = n;
      }
    }
    if (kept > 15) return nullptr;
    long exponent = 0;
    if (s != end && (*s == 'e' || *s == 'E')) {
      ++s;
      const bool down = *s == '-';
      if (*s == '+' || *s == '-') ++s;
      int exponent_digits = 0;
      for (; s != end && scan::is_digit(*s); ++s) {
        if (++exponent_digits > 6) return nullptr;
        exponent = exponent * 10 + (*s - '0');
      }
      if (down) exponent = -exponent;
    }
    if (kept == 0) return negative ? put(p, "-0.0", 4) : put(p, "0.0", 3);
    const long first = (whole > 0 ? whole - 1 : -(zeros + 1)) + exponent;
    if (first < -300 || first > 300) return nullptr;
    return put_float_digits(p, negative, digits, kept, static_cast<int>(first));
  }

  [[gnu::noinline]] char* array(char* p, uint32_t i, uint32_t& last) {
    *p++ = '[';
    uint32_t x = i + 1;
    if (tokens_.byte(x) != ']') {
      for (;;) {
        uint32_t end;
        p = value(p, x, end);
        x = end + 1;
        if (tokens_.byte(x) != ',') break;
        *p++ = ',';
        ++x;
      }
    }
    last = x;
    p = room(p, 1 + kSlack);
    *p++ = ']';
    return p;
  }

  // An array that is the whole value or a member's value: its closing token is in the index, so its
  // length is known before it is walked.
  [[gnu::noinline]] char* array_or_split(char* p, uint32_t i, uint32_t& last) {
    const uint32_t close = tokens_.close_of(i);
    if (close - i < kSplitTokens) return array(p, i, last);
    return split_array(p, i, close, last);
  }

  // The last token of the array element that starts at `x`. An element's own end is not in the index
  // (only its members' are), so an object is walked member by member and an array element by element.
  uint32_t element_end(uint32_t x) const {
    switch (tokens_.byte(x)) {
      case '{':
        return tokens_.for_each_member(x, [](uint32_t, uint32_t) {});
      case '[': {
        uint32_t y = x + 1;
        if (tokens_.byte(y) == ']') return y;
        for (;;) {
          y = element_end(y) + 1;
          if (tokens_.byte(y) != ',') return y;
          ++y;
        }
      }
      default:
        return x;
    }
  }

  // Writes the elements from token `first` to the one ending at `last_end`, separated by commas (and
  // preceded by one with `comma`), into `into` in place of what it held; this writer has no window.
  void write_elements(std::string& into, uint32_t first, uint32_t last_end, bool comma) {
    out_ = &into;
    out_->clear();
    const size_t expected = tokens_.next_offset(last_end) - tokens_.offset(first) + 1;
    char* p = grow(out_->data(), expected + kSlack);
    if (comma) *p++ = ',';
    for (uint32_t x = first;;) {
      uint32_t end;
      p = value(p, x, end);
      if (end >= last_end) break;
      p = room(p, 1 + kSlack);
      *p++ = ',';
      x = end + 2;
    }
    out_->resize(static_cast<size_t>(p - out_->data()));
  }

  // A long array (a large answer's rows) is written by the helper threads, a share of whole elements
  // each, while this thread finds where the shares end and hands their texts to `flush` in order.
  // At most one share more than there are helpers is out at once, so what is held beside the window
  // stays a few hundred KB whatever the array's length. The text is the one `array` writes.
  char* split_array(char* p, uint32_t i, uint32_t close, uint32_t& last) {
    struct Share {
      uint32_t first = 0;
      uint32_t last_end = 0;
      bool done = false;
      std::string text;
    };
    const size_t ring = size_t{helpers_} + 1;
    std::vector<Share> shares(ring);
    // Reserved here rather than grown on each helper, whose allocator would take fresh memory of its own.
    for (Share& share : shares) share.text.reserve(2 * kShareBytes);
    std::mutex lock;
    std::condition_variable to_write, written;
    size_t made = 0, taken = 0, handed = 0;
    bool stop = false;
    std::exception_ptr failure;

    const auto help = [&] {
      std::unique_lock held(lock);
      try {
        std::string unused;
        IndexWriter writer(tokens_, escapes_, unused);
        for (;;) {
          to_write.wait(held, [&] { return stop || taken < made; });
          if (stop) return;
          const size_t k = taken++;
          Share& share = shares[k % ring];
          held.unlock();
          // The share's storage is this helper's alone until it is marked done.
          writer.write_elements(share.text, share.first, share.last_end, k > 0);
          held.lock();
          share.done = true;
          written.notify_one();
        }
      } catch (...) {
        if (!held.owns_lock()) held.lock();
        if (!failure) failure = std::current_exception();
        stop = true;
        written.notify_one();
      }
    };
    struct Crew {
      std::vector<std::thread> threads;
      std::mutex& lock;
      std::condition_variable& to_write;
      bool& stop;
      ~Crew() {
        {
          std::lock_guard held(lock);
          stop = true;
        }
        to_write.notify_all();
        for (auto& t : threads) t.join();
      }
    } crew{{}, lock, to_write, stop};
    // A process that may start no more threads gets the array written here, by those it could start
    // or by this thread alone.
    try {
      for (unsigned h = 0; h < helpers_; ++h) crew.threads.emplace_back(help);
    } catch (const std::system_error&) {
      if (crew.threads.empty()) return array(p, i, last);
    }

    *p++ = '[';
    // What is written so far goes out before the first share.
    (*flush_)(std::string_view(out_->data(), static_cast<size_t>(p - out_->data())));
    p = out_->data();

    uint32_t x = i + 1;
    bool all_made = false;
    while (!all_made || handed < made) {
      // The next share's bounds, while the ring has a free place (only this thread counts shares made
      // and handed on).
      if (!all_made && made - handed < ring) {
        const uint32_t first = x;
        uint32_t end;
        for (;;) {
          end = element_end(x);
          x = end + 1;
          if (tokens_.byte(x) != ',') {
            all_made = true;
            break;
          }
          ++x;
          if (tokens_.offset(end) - tokens_.offset(first) >= kShareBytes) break;
        }
        std::lock_guard held(lock);
        Share& share = shares[made % ring];
        share.first = first;
        share.last_end = end;
        share.done = false;
        ++made;
        to_write.notify_one();
        continue;
      }
      // The oldest share, handed on as it is done.
      std::unique_lock held(lock);
      written.wait(held, [&] { return failure || shares[handed % ring].done; });
      if (failure) std::rethrow_exception(failure);
      // Done, the share is this thread's until it hands it on: its place is not given to another
      // share before then, and its storage is kept for that one.
      const std::string_view text = shares[handed % ring].text;
      held.unlock();
      for (size_t at = 0; at < text.size(); at += out_->size()) (*flush_)(text.substr(at, out_->size()));
      ++handed;
    }
    last = close;
    p = room(p, 1 + kSlack);
    *p++ = ']';
    return p;
  }

  // `members_` is one stack shared by every object of the walk: an object lists its members' key and
  // value tokens at the top of it, and the objects nested in it push and pop above them.
  //
  // The objects of a list mostly bring the same keys in the same order (the rows of a page), so each
  // depth keeps the last few orders it found, with their keys as they stand in the text and as they are
  // written: an object whose keys stand exactly as one of them did is written in that order, its keys
  // copied as written, without reading, sorting or escaping them again. Only an object whose keys are new
  // has them read out of their escapes and sorted. Objects nested in this one are a depth further down
  // and never touch the orders of this depth while it is being written.
  [[gnu::noinline]] char* object(char* p, uint32_t i, uint32_t& last) {
    *p++ = '{';
    const size_t base = members_.size();
    last = tokens_.for_each_member(i, [&](uint32_t key_token, uint32_t value_at) {
      members_.push_back(Pair{key_token, value_at});
    });
    const auto count = static_cast<uint32_t>(members_.size() - base);
    if (depth_ == shapes_.size()) shapes_.emplace_back();
    // A deque: the depths added below this one do not move it.
    ShapesAtDepth& here = shapes_[depth_];
    const Pair* arrived = members_.data() + base;
    Shape* shape = nullptr;
    // The order that served the last object of this depth first: rows mostly repeat it.
    for (size_t k = 0; k < here.shapes.size(); ++k) {
      Shape& known = here.shapes[(here.last + k) % here.shapes.size()];
      if (known.matches(tokens_, arrived, count)) {
        shape = &known;
        here.last = (here.last + k) % here.shapes.size();
        break;
      }
    }
    if (shape == nullptr) {
      here.last = here.next;
      shape = &here.shapes[here.next];
      here.next = (here.next + 1) % here.shapes.size();
      learn(*shape, arrived, count);
    }
    ++depth_;
    const char* keys = shape->text.data();
    size_t from = 0;
    for (size_t m = 0; m < shape->order.size(); ++m) {
      const size_t to = shape->ends[m];
      p = room(p, to - from + kSlack);
      // A short key in one fixed step (the shape's text has sixteen spare bytes after its end).
      if (to - from <= 16) {
        std::memcpy(p, keys + from, 16);
      } else {
        std::memcpy(p, keys + from, to - from);
      }
      p += to - from;
      from = to;
      uint32_t end;
      const uint32_t v = members_[base + shape->order[m]].value;
      if (helpers_ > 0 && tokens_.byte(v) == '[') [[unlikely]] {
        p = array_or_split(p, v, end);
      } else {
        p = value(p, v, end);
      }
    }
    --depth_;
    members_.resize(base);
    p = room(p, 1 + kSlack);
    *p++ = '}';
    return p;
  }

  struct Pair {
    uint32_t key;
    uint32_t value;
  };

  struct Shape {
    // The keys in the order they arrived, as they stand in the text between their quote marks, the
    // closing quote mark included; `raw_ends` says where each one ends.
    std::string raw;
    std::vector<uint32_t> raw_ends;
    // The arrival positions in the order they are written.
    std::vector<uint32_t> order;
    // The keys as written, in that order: quoted and escaped, each followed by its colon and each but
    // the first preceded by a comma; `ends` says where each one ends.
    std::string text;
    std::vector<uint32_t> ends;

    // A key stands as a known one when the same bytes follow its opening quote mark up to the known
    // key's closing one: a quote mark that closes a whole string is never an escaped one.
    bool matches(const Tokens& tokens, const Pair* arrived, uint32_t count) const {
      if (raw_ends.size() != count) return false;
      uint32_t from = 0;
      for (uint32_t m = 0; m < count; ++m) {
        const uint32_t to = raw_ends[m];
        // Never past the key's own token (its colon follows it).
        const size_t at = tokens.offset(arrived[m].key) + 1;
        if (at + (to - from) > tokens.next_offset(arrived[m].key) ||
            !same_bytes(tokens.text() + at, raw.data() + from, to - from))
          return false;
        from = to;
      }
      return true;
    }
  };
  // Whether `size` bytes at `a` and `b` are the same; sixteen bytes can be read at each.
  static bool same_bytes(const char* a, const char* b, size_t size) {
#if defined(__SSE2__)
    if (size <= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const auto equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      const uint32_t wanted = (uint32_t{1} << size) - 1;
      return (equal & wanted) == wanted;
    }
#endif
    return std::memcmp(a, b, size) == 0;
  }

  struct ShapesAtDepth {
    std::array<Shape, 4> shapes;
    size_t next = 0;
    size_t last = 0;
  };

  // Makes `shape` the order of the keys that arrived: read out of their escapes, sorted, and written.
  void learn(Shape& shape, const Pair* arrived, uint32_t count) {
    shape.raw.clear();
    shape.raw_ends.clear();
    sorting_.clear();
    keys_.clear();
    for (uint32_t m = 0; m < count; ++m) {
      const std::string_view raw = tokens_.raw_string(arrived[m].key);
      shape.raw.append(raw.data(), raw.size() + 1);
      shape.raw_ends.push_back(static_cast<uint32_t>(shape.raw.size()));
      std::string_view key = key_at(arrived[m].key);
      if (key.data() == scratch_.data()) {
        // A key read out of its escapes is kept until the order is made; the eight bytes after it
        // are there for key_prefix.
        std::string& kept = keys_.emplace_back();
        kept.reserve(key.size() + 8);
        kept.assign(key);
        key = kept;
      }
      sorting_.push_back(Member{key_prefix(key), key.data(), static_cast<uint32_t>(key.size()), m});
    }
    sort_members(sorting_.data(), sorting_.data() + count);
    shape.order.clear();
    shape.text.clear();
    shape.ends.clear();
    for (uint32_t m = 0; m < count; ++m) {
      // Of a repeated key only the last one counts, as when it is read into a value.
      if (m + 1 < count && same_key(sorting_[m + 1], sorting_[m])) continue;
      if (!shape.order.empty()) shape.text.push_back(',');
      shape.order.push_back(sorting_[m].arrival);
      append_string(shape.text, {sorting_[m].key, sorting_[m].size});
      shape.text.push_back(':');
      shape.ends.push_back(static_cast<uint32_t>(shape.text.size()));
    }
    // Sixteen readable bytes past the end of each, for the fixed steps that compare and copy keys.
    shape.raw.reserve(shape.raw.size() + 16);
    shape.text.reserve(shape.text.size() + 16);
  }

  // A string as it stands in the text, escapes included, written as the writer writes the string it
  // stands for: read sixteen bytes at a time (the text has padding after its end) and stored sixteen
  // at a time up to the next backslash; each escape is read and its character written as the writer
  // writes it (`\n` stays `\n`, `\/` becomes `/`, `\u00e9` becomes `é`). No escape writes more bytes
  // than it took. Room is made as the string goes, so a window written out in pieces never has to
  // hold a whole one.
  [[gnu::always_inline]] char* string(char* p, std::string_view text) {
    const char* s = text.data();
    const char* const end = s + text.size();
    p = room(p, 1 + kSlack);
    *p++ = '"';
    while (s != end) {
      p = room(p, 16 + kSlack);
      const auto left = static_cast<size_t>(end - s);
      uint32_t special = copy16(p, s);
      if (left < 16) special &= (uint32_t{1} << left) - 1;
      if (special == 0) {
        const size_t n = left < 16 ? left : 16;
        p += n;
        s += n;
        continue;
      }
      const auto k = static_cast<size_t>(__builtin_ctz(special));
      p += k;
      const Escape escape = read_escape(std::string_view(s, left), k);
      s += k + escape.length;
      p = escape.c < 0x80 ? put_char(p, static_cast<unsigned char>(escape.c)) : text::put_utf8(p, escape.c);
    }
    p = room(p, 1 + kSlack);
    *p++ = '"';
    return p;
  }

  // One byte of text, escaped where the writer escapes: quote mark, backslash, control characters.
  static char* put_char(char* p, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = static_cast<char>(c);
      return p;
    }
    *p++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *p++ = static_cast<char>(c);
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\f':
        *p++ = 'f';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      default:
        p = std::copy_n("u00", 3, p);
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
    return p;
  }

  // Copies sixteen bytes from `s` to `p` and returns a bit for each of them, in memory order, that
  // needs escaping.
  static uint32_t copy16(char* p, const char* s) {
    std::memcpy(p, s, 16);
    return scan::escaped16(s);
  }

  static char* put(char* p, const char* text, size_t size) {
    std::memcpy(p, text, size);
    return p + size;
  }

  // Makes sure `size` bytes can be written at `p`; returns where `p` is now.
  char* room(char* p, size_t size) {
    if (static_cast<size_t>(end_ - p) < size) [[unlikely]]
      return grow(p, size);
    return p;
  }
  char* grow(char* p, size_t size) {
    size_t used = static_cast<size_t>(p - out_->data());
    if (flush_ != nullptr) {
      // The window is handed on and written again from its start; it grows only for one request
      // larger than itself (a long key), never with the text.
      if (used > 0) (*flush_)(std::string_view(out_->data(), used));
      used = 0;
      out_->resize_and_overwrite(std::max(size, out_->size()), [](char*, size_t n) { return n; });
      end_ = out_->data() + out_->size();
      return out_->data();
    }
    const size_t want = std::max(used + size, out_->size() + out_->size() / 2);
    // The bytes past `used` are written before they are read; nothing needs them set first.
    out_->resize_and_overwrite(want, [](char*, size_t n) { return n; });
    end_ = out_->data() + out_->size();
    return out_->data() + used;
  }

  const Tokens& tokens_;
  const bool escapes_;
  std::string* out_;
  const TextPieces* flush_;
  const unsigned helpers_;
  const char* end_ = nullptr;
  std::vector<Pair> members_;
  std::deque<ShapesAtDepth> shapes_;
  size_t depth_ = 0;
  std::string scratch_;
  // The keys of the object whose order is being made, and those of them read out of their escapes.
  std::vector<Member> sorting_;
  std::deque<std::string> keys_;
};

}  // namespace

struct Document::Body {
  Tokens tokens() const { return index.tokens(text.view()); }

  // The text read, and the positions of its tokens.
  PaddedBuffer text;
  StructuralIndex index;
  // The token of the value held: the first, or where narrow_to_member moved it.
  uint32_t root = 0;
  // The value itself when it did not come through the index.
  std::optional<Json> held;
};

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

namespace {

// Walks a value with the strict reader's own calls, in the order `parse` makes them, keeping nothing:
// a refused text fails here with the very sentence and position `parse` gives, and a large refused
// answer is never built into a value first.
bool check_value(TextReader& reader) {
  switch (reader.peek()) {
    case Kind::Error:
      return false;
    case Kind::Null:
      return reader.read_null();
    case Kind::Bool: {
      bool b;
      return reader.read_bool(b);
    }
    case Kind::Number: {
      Number n;
      return reader.read_number(n);
    }
    case Kind::String: {
      std::string_view view;
      std::string scratch;
      return reader.read_string_view(view, scratch);
    }
    case Kind::Array: {
      if (!reader.begin_array()) return false;
      bool first = true, more;
      while (reader.next_element(first, more) && more) {
        if (!check_value(reader)) return false;
      }
      return !reader.failed();
    }
    case Kind::Object: {
      if (!reader.begin_object()) return false;
      bool first = true, more;
      std::string_view key;
      std::string scratch;
      while (reader.next_key(first, more, key, scratch) && more) {
        if (!check_value(reader)) return false;
      }
      return !reader.failed();
    }
  }
  return false;
}

// The text the scanner did not take: refused in the strict reader's words, or (an integer wider
// than 64 bits, say) read by it.
Result<Document> read_strictly(std::string_view text) {
  TextReader reader(text);
  if (!check_value(reader) || !reader.finish()) return fail(reader.error());
  auto value = json::parse(text);
  if (!value) return fail(std::move(value.error().message));
  return Document::from_json(std::move(*value));
}

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  return parse_padded(PaddedBuffer(text));
}

Result<Document> Document::parse(const std::string& text) {
  return parse(std::string_view(text));
}

Result<Document> Document::parse_padded(PaddedBuffer&& text) {
  if (!text.padded()) text = PaddedBuffer(std::move(text).take());
  auto body = std::make_unique<Body>();
  if (!body->index.build(text.view())) return read_strictly(text.view());
  body->text = std::move(text);
  Document out;
  out.body_ = std::move(body);
  return out;
}

Document Document::from_json(Json value) {
  Document out;
  out.body_ = std::make_unique<Body>();
  out.body_->held = std::move(value);
  return out;
}

bool Document::is_object() const {
  if (!body_) return false;
  if (body_->held) return body_->held->is_object();
  return body_->tokens().byte(body_->root) == '{';
}

bool Document::is_null() const {
  if (!body_) return true;
  if (body_->held) return body_->held->is_null();
  return body_->tokens().byte(body_->root) == 'n';
}

bool Document::narrow_to_member(std::string_view key) {
  if (!is_object()) return false;
  if (body_->held) {
    auto& members = body_->held->get_ref<Json::object_t&>();
    const auto it = members.find(key);
    if (it == members.end()) return false;
    Json value = std::move(it->second);
    body_->held = std::move(value);
    return true;
  }
  const Tokens tokens = body_->tokens();
  std::optional<uint32_t> found;
  std::string scratch;
  tokens.for_each_member(body_->root, [&](uint32_t key_at, uint32_t value_at) {
    if (tokens.string_at(key_at, scratch) == key) found = value_at;
  });
  if (!found) return false;
  body_->root = *found;
  return true;
}

void Document::append_to(std::string& out) const {
  if (!body_) {
    out.append("null");
    return;
  }
  if (body_->held) {
    append(out, *body_->held);
    return;
  }
  // The written text is about as long as the text read; one reservation instead of many doublings.
  const Tokens tokens = body_->tokens();
  IndexWriter(tokens, body_->index.has_escapes(), out).write(body_->root, body_->text.size());
}

void Document::write_in_pieces(std::string& window, size_t piece, const TextPieces& flush) const {
  // The calling thread mostly waits for the helpers; more than four gain nothing here, held back by
  // the calling thread finding their shares and by the memory's speed. Counted once: the count is read
  // from the system's files.
  static const unsigned helpers = [] {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors < 3 ? 0 : std::min(processors - 1, 4u);
  }();
  write_in_pieces(window, piece, flush, helpers);
}

void Document::write_in_pieces(std::string& window, size_t piece, const TextPieces& flush,
                               unsigned helpers) const {
  window.clear();
  if (!body_ || body_->held) {
    append_to(window);
    flush(window);
    window.clear();
    return;
  }
  const Tokens tokens = body_->tokens();
  IndexWriter(tokens, body_->index.has_escapes(), window, &flush, helpers).write(body_->root, piece);
}

std::optional<std::string_view> Document::text_read() const {
  if (!body_ || body_->held) return std::nullopt;
  return body_->tokens().value_text(body_->root);
}

std::optional<bool> Document::read_text(const std::function<bool(TextReader&)>& read) const {
  if (!body_ || body_->held) return std::nullopt;
  struct Ends final : ContainerEnds {
    explicit Ends(Tokens t) : tokens(t) {}
    const char* end_of(const char* open) const override {
      // Counted token by token: close_of knows the far end only of a whole value or a member's,
      // not of a long array element.
      uint32_t i = tokens.token_at(static_cast<size_t>(open - tokens.text()));
      for (uint32_t depth = 0;; ++i) {
        const char c = tokens.byte(i);
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) break;
      }
      return tokens.text() + tokens.offset(i) + 1;
    }
    Tokens tokens;
  };
  const Ends ends(body_->tokens());
  TextReader reader(ends.tokens.value_text(body_->root), ends);
  return read(reader);
}

size_t Document::expected_size() const {
  return body_ ? body_->text.size() : 0;
}

std::string Document::write() const {
  std::string out;
  append_to(out);
  return out;
}

Json Document::to_json() const {
  if (!body_) return Json(nullptr);
  if (body_->held) return *body_->held;
  // The value's text was checked whole, so the strict reader reads it as it would the whole text.
  auto value = json::parse(body_->tokens().value_text(body_->root));
  return value ? std::move(*value) : Json(nullptr);
}

void vantrel_write(std::string& out, const Document& value) {
  value.append_to(out);
}
Json vantrel_to_value(const Document& value) {
  return value.to_json();
}
std::string vantrel_expected(const Document*) {
  return "any value";
}

}  // namespace vantrel::json
