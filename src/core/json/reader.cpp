/*
 * Walks JSON text strictly from front to back with one cursor, pos_, building a Json, handing out
 * single values or stepping over them. A caller opens a container with begin_array or
 * begin_object, alternates next_element or next_key with reading or skipping one value until more
 * is false, and ends the text with finish. Scalar readers peek at the kind first, and a mismatch
 * goes to invalid_type, which words what stood there. Failures meet in fail_at, which keeps the
 * first message and sets failed_, so callers just pass false upward.
 */
#include "core/json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/decimal.hpp"
#include "core/json/scan.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace vantrel::json {

using scan::is_digit;

// Uses the same wording as found_value, so a type error reads alike whether the number came from
// text or from a decoded Json.
std::string found_number(const Number& n) {
  switch (n.type) {
    case Number::Type::Unsigned:
      return fmt::format("integer `{}`", n.u);
    case Number::Type::Signed:
      return fmt::format("integer `{}`", n.i);
    case Number::Type::Float:
      return fmt::format("floating point `{}`", format_float(n.f));
  }
  return {};
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  for (size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast matters: as a signed char, a byte from 0x80 up would be negative and pass
    // the control test below. Such bytes are copied as they stand, which keeps UTF-8 sequences
    // whole.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case 0:
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Scalars are worded with their value, containers by kind alone, so the message stays short
// however large the array or object is.
std::string found_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

// Returns false in every case so that a caller can write "return fail_at(...)". A second failure
// leaves the first message and position untouched, which lets outer levels fail again while
// unwinding without hiding the cause.
bool TextReader::fail_at(size_t offset, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  // Line counted from 1, column in bytes from the line's start, pointing at the offending byte;
  // at the end of the text, the column of the last byte read.
  size_t line = 1, line_start = 0;
  const size_t end = std::min(offset, text_.size());
  for (size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const size_t column = offset < text_.size() ? offset - line_start + 1 : text_.size() - line_start;
  error_ = fmt::format("{} at line {} column {}", message, line, column);
  return false;
}

bool TextReader::fail_eof(std::string_view message) {
  return fail_at(text_.size(), message);
}

// For errors noticed once the offending bytes are consumed: it points at the last byte taken, or
// at offset 0 when nothing has been.
bool TextReader::fail(std::string_view message) {
  return fail_at(pos_ == 0 ? 0 : pos_ - 1, message);
}

Kind TextReader::no_value() {
  if (pos_ >= text_.size()) {
    fail_eof("EOF while parsing a value");
  } else {
    fail_at(pos_, "expected value");
  }
  return Kind::Error;
}

// The caller has already consumed the first letter, which chose the literal. "nulx" fails at the
// x, while "nul" fails as an end of text.
bool TextReader::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
    if (text_[pos_] != expected) return fail_at(pos_, "expected ident");
    ++pos_;
  }
  return true;
}

bool TextReader::read_null() {
  // When peek itself failed, its error is already recorded and is passed on; otherwise another
  // kind of value is there and invalid_type words it. The other typed readers follow the same
  // pattern.
  if (peek() != Kind::Null) return failed_ ? false : invalid_type("unit");
  ++pos_;
  return parse_literal("ull");
}

bool TextReader::read_bool(bool& out) {
  if (peek() != Kind::Bool) return failed_ ? false : invalid_type("a boolean");
  out = text_[pos_++] == 't';
  return parse_literal(out ? "rue" : "alse");
}

// Checks the JSON grammar by hand before converting, because from_chars is laxer: it would accept
// "01" and stop quietly at the point of "1.". The integer type survives only without a fraction or
// exponent, so 1e2 comes out as Float.
bool TextReader::read_number(Number& out) {
  if (peek() != Kind::Number) return failed_ ? false : invalid_type("f64");
  const size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
  if (!is_digit(text_[pos_])) return fail_at(pos_, "invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    // A zero may not be followed by another digit: "01" fails at the 1, while "0.5" and "0e1" go
    // on.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_at(pos_, "invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at(pos_, "invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at(pos_, "invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    // The sign picks the type: 5 is Unsigned and -5 Signed. 18446744073709551615 still fits out.u;
    // one more makes from_chars report a range error and falls through to the float reading below.
    if (negative) {
      auto r = std::from_chars(first, last, out.i);
      if (r.ec == std::errc()) {
        out.type = Number::Type::Signed;
        return true;
      }
    } else {
      auto r = std::from_chars(first, last, out.u);
      if (r.ec == std::errc()) {
        out.type = Number::Type::Unsigned;
        return true;
      }
    }
  }
  // Integers too wide for 64 bits are read as floats, like any literal with a fraction.
  out.type = Number::Type::Float;
  auto r = std::from_chars(first, last, out.f);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too; only overflow is an error. Never strtod: it
    // reads the decimal point of the C locale, a comma under many.
    const auto probe = text::parse_decimal(std::string_view(first, static_cast<std::size_t>(last - first)));
    // pos_ is already past the literal, so the error points at its last digit: for "[1e400]" that
    // is offset 5, column 6.
    if (!probe || std::isinf(*probe)) return fail_at(pos_ - 1, "number out of range");
    out.f = *probe;
    return true;
  }
  if (r.ec != std::errc()) return fail_at(start, "invalid number");
  return true;
}

// Gives the decoded string in out. With allow_view and no escape, out points straight into the
// text; otherwise the content is gathered in scratch and out points there, so it holds only until
// scratch is next changed. A caller must keep both the text and scratch alive while using out.
bool TextReader::parse_string(std::string_view& out, std::string& scratch, bool allow_view) {
  // pos_ is at the opening quote.
  ++pos_;
  const size_t start = pos_;
  bool copying = !allow_view;
  if (copying) scratch.clear();
  // run is the first byte not yet copied to scratch. In "ab\ncd" the backslash triggers the copy
  // of ab, the escape adds a line feed, run moves to c, and the closing quote copies cd.
  size_t run = pos_;
  while (true) {
    pos_ += scan::plain_run<true>(text_, pos_);
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!copying) {
        out = text_.substr(start, pos_ - start);
      } else {
        scratch.append(text_.substr(run, pos_ - run));
        out = scratch;
      }
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    // Each non-ASCII sequence is checked before the cursor moves past it. run stays where it is,
    // so the bytes are copied later with the rest of their run.
    if (c >= 0x80) {
      const text::Utf8Step step = text::decode_utf8(text_, pos_);
      if (!step.valid) return fail_at(pos_, "invalid unicode code point");
      pos_ += step.length;
      continue;
    }
    // An ordinary byte where plain_run stopped is just stepped over, so the loop does not rely on
    // it stopping at special bytes alone.
    if (c != '\\') {
      ++pos_;
      continue;
    }
    // The first escape ends the chance of a plain view: scratch is emptied and takes everything
    // since the opening quote.
    if (!copying) {
      copying = true;
      scratch.clear();
    }
    scratch.append(text_.substr(run, pos_ - run));
    ++pos_;
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch.push_back('"');
        break;
      case '\\':
        scratch.push_back('\\');
        break;
      case '/':
        scratch.push_back('/');
        break;
      case 'b':
        scratch.push_back('\b');
        break;
      case 'f':
        scratch.push_back('\f');
        break;
      case 'n':
        scratch.push_back('\n');
        break;
      case 'r':
        scratch.push_back('\r');
        break;
      case 't':
        scratch.push_back('\t');
        break;
      case 'u': {
        // Reads exactly four hex digits, in either case if hex_digit_value takes them, and leaves
        // pos_ after the last one; on failure the error is already recorded.
        auto hex4 = [&](uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
            const int h = hex_digit_value(text_[pos_]);
            if (h < 0) return fail_at(pos_, "invalid escape");
            v = v * 16 + static_cast<uint32_t>(h);
            ++pos_;
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
          if (text_[pos_] != '\\') return fail_at(pos_, "unexpected end of hex escape");
          ++pos_;
          if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
          if (text_[pos_] != 'u') return fail_at(pos_, "unexpected end of hex escape");
          ++pos_;
          uint32_t low;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(scratch, cp);
        break;
      }
      default:
        // pos_ has already moved past the escape letter, hence the step back to point at it.
        return fail_at(pos_ - 1, "invalid escape");
    }
    run = pos_;
  }
}

// Refusing a view makes parse_string decode into out itself, so the view it returns would only
// point at out and is dropped. After a failure out may hold part of the string.
bool TextReader::read_string(std::string& out) {
  if (peek() != Kind::String) return failed_ ? false : invalid_type("a string");
  std::string_view view;
  if (!parse_string(view, out, false)) return false;
  return true;
}

bool TextReader::read_string_view(std::string_view& out, std::string& scratch) {
  if (peek() != Kind::String) return failed_ ? false : invalid_type("a string");
  return parse_string(out, scratch, true);
}

// Counts open containers to bound the recursion of read_value. The count goes down where a closing
// bracket is consumed: in next_element, next_key and end_fixed_array.
bool TextReader::enter() {
  if (++depth_ > kMaxDepth) return fail_at(pos_, "recursion limit exceeded");
  return true;
}

bool TextReader::begin_array() {
  if (peek() != Kind::Array) return failed_ ? false : invalid_type("a sequence");
  if (!enter()) return false;
  ++pos_;
  return true;
}

// False means failure; true with more false means the closing bracket was consumed. Start with
// first set to true, and read or skip exactly one value after each more, since the next call
// expects a comma or the bracket.
bool TextReader::next_element(bool& first, bool& more) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing a list");
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  // No comma is due before the first element. A stray one, as in "[,1]", is left in place for the
  // value reader to refuse.
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_at(pos_, "expected `,` or `]`");
  ++pos_;
  skip_ws();
  // Caught here because the next call would otherwise see a closing bracket and accept "[1,]".
  if (pos_ < text_.size() && text_[pos_] == ']') return fail_at(pos_, "trailing comma");
  more = true;
  return true;
}

bool TextReader::begin_object() {
  if (peek() != Kind::Object) return failed_ ? false : invalid_type("a map");
  if (!enter()) return false;
  ++pos_;
  return true;
}

// Follows the protocol of next_element, but also reads the name and its colon, leaving the cursor
// ready for the member's value. key may point into scratch, so copy it before scratch is used
// again.
bool TextReader::next_key(bool& first, bool& more, std::string_view& key, std::string& scratch) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') return fail_at(pos_, "expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
    c = text_[pos_];
    if (c == '}') return fail_at(pos_, "trailing comma");
  }
  first = false;
  if (!read_member_name(key, scratch)) return false;
  more = true;
  return true;
}

// Expects pos_ on the opening quote, with white space already skipped; next_key and skip_value
// both see to that before calling.
bool TextReader::read_member_name(std::string_view& key, std::string& scratch) {
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
  if (text_[pos_] != '"') return fail_at(pos_, "key must be a string");
  if (!parse_string(key, scratch, true)) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
  if (text_[pos_] != ':') return fail_at(pos_, "expected `:`");
  ++pos_;
  return true;
}

// Without checked_, a skipped value meets the same syntax, UTF-8 and number range checks as one
// that is read. Its nesting is not counted in depth_, as nothing here recurses.
bool TextReader::skip_value() {
  // peek must run before the bracket test: it brings pos_ to the first byte of the value. Scalars
  // take the ordinary path below even with checked_.
  if (checked_ && peek() != Kind::Error && (text_[pos_] == '[' || text_[pos_] == '{')) {
    // It ends where reading it through would have.
    pos_ = static_cast<size_t>(checked_->end_of(text_.data() + pos_) - text_.data());
    return true;
  }
  // An explicit stack of open containers: a deeply nested value inside an ignored key must not
  // use the call stack. 'a' array, 'o' object. A string's own buffer holds the first fifteen
  // levels, so skipping an ordinary value allocates nothing.
  std::string open;
  std::string scratch;
  std::string_view view;
  Number number;
  bool dummy;
  while (true) {
    const Kind k = peek();
    switch (k) {
      case Kind::Error:
        return false;
      case Kind::Null:
        if (!read_null()) return false;
        break;
      case Kind::Bool:
        if (!read_bool(dummy)) return false;
        break;
      case Kind::Number:
        if (!read_number(number)) return false;
        break;
      case Kind::String:
        if (!parse_string(view, scratch, true)) return false;
        break;
      case Kind::Array:
        ++pos_;
        open.push_back('a');
        skip_ws();
        // An empty array is complete at once and breaks out to the closing loop; otherwise
        // continue goes back for the first element.
        if (pos_ < text_.size() && text_[pos_] == ']') {
          ++pos_;
          open.pop_back();
          break;
        }
        continue;
      case Kind::Object:
        ++pos_;
        open.push_back('o');
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') {
          ++pos_;
          open.pop_back();
          break;
        }
        // The name is consumed here, so the next turn of the loop finds the member's value just as
        // it would an array element.
        if (!read_member_name(view, scratch)) return false;
        continue;
    }
    // A value is complete: close containers or move to the next member.
    while (!open.empty()) {
      skip_ws();
      const bool in_array = open.back() == 'a';
      if (pos_ >= text_.size())
        return fail_eof(in_array ? "EOF while parsing a list" : "EOF while parsing an object");
      const char c = text_[pos_];
      if (c == (in_array ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') return fail_at(pos_, in_array ? "expected `,` or `]`" : "expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == (in_array ? ']' : '}'))
        return fail_at(pos_, "trailing comma");
      if (!in_array && !read_member_name(view, scratch)) return false;
      break;
    }
    if (open.empty()) return true;
  }
}

// Recurses once per nested container, which enter keeps within kMaxDepth. After a failure out may
// hold a partly built value, so use it only when true comes back.
bool TextReader::read_value(Json& out) {
  switch (peek()) {
    case Kind::Error:
      return false;
    case Kind::Null:
      out = nullptr;
      return read_null();
    case Kind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      out = b;
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      if (n.type == Number::Type::Unsigned) {
        out = n.u;
      } else if (n.type == Number::Type::Signed) {
        out = n.i;
      } else {
        out = n.f;
      }
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::Array: {
      if (!begin_array()) return false;
      out = Json::array();
      bool first = true, more;
      while (next_element(first, more) && more) {
        Json element;
        if (!read_value(element)) return false;
        out.get_ref<Json::array_t&>().push_back(std::move(element));
      }
      // The loop stops both at the closing bracket and on an error; failed_ tells the two apart.
      return !failed_;
    }
    case Kind::Object: {
      if (!begin_object()) return false;
      out = Json::object();
      auto& obj = out.get_ref<Json::object_t&>();
      bool first = true, more;
      std::string_view key;
      std::string scratch;
      while (next_key(first, more, key, scratch) && more) {
        Json member;
        // The name is copied because key is only a view into the text or scratch, while the object
        // must own its keys. A repeated key overwrites: {"a":1,"a":2} ends with 2.
        std::string name(key);
        if (!read_value(member)) return false;
        // Keys mostly come in order: the hint makes each insertion after the last one constant time.
        obj.insert_or_assign(obj.end(), std::move(name), std::move(member));
      }
      return !failed_;
    }
  }
  return false;
}

// To be called after the outermost value: only white space may remain, so "1 2" fails at the 2,
// column 3.
bool TextReader::finish() {
  if (failed_) return false;
  skip_ws();
  if (pos_ < text_.size()) return fail_at(pos_, "trailing characters");
  return true;
}

// Closes an array whose elements the caller read by a fixed count. With two read from [1,2,3] the
// error lands on the 3, column 6; an extra comma before the bracket is a trailing comma instead.
bool TextReader::end_fixed_array() {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return fail_eof("EOF while parsing a list");
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (text_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail_at(pos_, "trailing comma");
  }
  return fail_at(pos_, "trailing characters");
}

bool TextReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Kind::Error:
      return false;
    case Kind::Null:
      ++pos_;
      if (!parse_literal("ull")) return false;
      found = "null";
      break;
    case Kind::Bool: {
      const bool b = text_[pos_++] == 't';
      if (!parse_literal(b ? "rue" : "alse")) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      found = found_number(n);
      break;
    }
    case Kind::String: {
      std::string scratch;
      std::string_view view;
      if (!parse_string(view, scratch, true)) return false;
      found = found_string(view);
      break;
    }
    case Kind::Array:
      ++pos_;
      found = "sequence";
      break;
    case Kind::Object:
      ++pos_;
      found = "map";
      break;
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// The result owns its strings and keys, so text need only last for the call. finish runs only
// after a complete value, and either failure gives the reader's one recorded message.
Result<Json> parse(std::string_view text) {
  TextReader reader(text);
  Json out;
  if (!reader.read_value(out) || !reader.finish()) return vantrel::fail(reader.error());
  return out;
}

}  // namespace vantrel::json
