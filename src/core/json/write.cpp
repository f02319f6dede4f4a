/*
 * Writes JSON values as text by appending to a string the caller owns. append_value walks a value
 * recursively and hands each scalar to the string, integer or float routine, and the compact and
 * indented forms differ only in the indent passed to it. Floats go through put_float, which finds
 * the shortest digits, and put_float_digits, which lays them out.
 */
#include "core/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json/scan.hpp"

namespace vantrel::json {

namespace {

template <size_t N>
char* copy_literal(char* out, const char (&text)[N]) {
  // N counts the terminating zero, which must not reach the output: "null" has N = 5 and copies 4
  // bytes.
  return std::copy_n(text, N - 1, out);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Start of the bytes not yet copied. Plain bytes are appended in one stretch when an escape
  // interrupts them, not one by one.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    i += scan::plain_run<false>(text, i);
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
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
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  // When the text ends in an escaped character, run equals its size, which substr accepts and
  // answers with an empty view.
  out.append(text.substr(run));
}

void append_int(std::string& out, int64_t value) {
  // The longest int64_t takes 20 characters, sign included, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

char* put_float(char* out, double value) {
  if (!std::isfinite(value)) return copy_literal(out, "null");
  // Zero is settled here because put_float_digits takes nonzero values; the comparison also
  // matches -0.0, hence signbit.
  if (value == 0) return std::signbit(value) ? copy_literal(out, "-0.0") : copy_literal(out, "0.0");
  // Shortest round-trip digits in scientific form, e.g. "1.5e-07"; then laid out by hand.
  char sci[40];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* c = sci;
  const bool negative = *c == '-';
  if (negative) ++c;
  // At most 17 significant digits, with the point taken out.
  char digits[20];
  int n = 0;
  // "1.5e-07" leaves digits "15" with n = 2, and exp is then read as -7.
  for (; c != sci_end && *c != 'e'; ++c)
    if (*c != '.') digits[n++] = *c;
  ++c;  // the 'e'
  // from_chars does not accept a plus sign; left in place, it would keep exp at 0.
  if (*c == '+') ++c;
  int exp = 0;
  std::from_chars(c, sci_end, exp);
  return put_float_digits(out, negative, digits, n, exp);
}

char* put_float_digits(char* out, bool negative, const char* digits, int n, int exp) {
  if (negative) *out++ = '-';
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      // Whole values are padded up to the units place: "15" with exp 3 gets two zeros and becomes
      // 1500.0.
      if (n <= exp + 1) {
        out = std::copy_n(digits, n, out);
        out = std::fill_n(out, exp + 1 - n, '0');
        return copy_literal(out, ".0");
      }
      // The point falls inside the digits: "125" with exp 1 becomes 12.5.
      out = std::copy_n(digits, exp + 1, out);
      *out++ = '.';
      return std::copy_n(digits + exp + 1, n - exp - 1, out);
    }
    out = copy_literal(out, "0.");
    // The zeros between the point and the first digit: "15" with exp -4 gets three and becomes
    // 0.00015.
    out = std::fill_n(out, -exp - 1, '0');
    return std::copy_n(digits, n, out);
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    out = std::copy_n(digits + 1, n - 1, out);
  }
  *out++ = 'e';
  return std::to_chars(out, out + 8, exp).ptr;
}

void append_float(std::string& out, double value) {
  // The longest text is 24 bytes, as in a sign, 17 digits, a point, an e and a four-character
  // exponent such as -308.
  char buf[kMaxFloatText];
  out.append(buf, put_float(buf, value));
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

namespace {

// `level` is the depth of the value itself: its children start lines at level + 1 and its closing
// bracket at level. With indent 0 the newline helper adds nothing, which gives the compact form.
void append_value(std::string& out, const Json& v, int indent, int level) {
  auto newline = [&](int lvl) {
    if (indent == 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(lvl * indent), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(v.get_ref<const bool&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      append_int(out, v.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      append_uint(out, v.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::number_float:
      append_float(out, v.get_ref<const Json::number_float_t&>());
      return;
    case Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      // Never produced by our reader; written as the array of bytes it stands for.
      out.push_back('[');
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        append_uint(out, b);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::array: {
      const auto& a = v.get_ref<const Json::array_t&>();
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        newline(level + 1);
        append_value(out, a[i], indent, level + 1);
      }
      // Skipped for an empty array, so that it stays [] in indented text.
      if (!a.empty()) newline(level);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& o = v.get_ref<const Json::object_t&>();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        append_string(out, key);
        out.append(indent ? ": " : ":");
        append_value(out, member, indent, level + 1);
      }
      if (!o.empty()) newline(level);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append(std::string& out, const Json& value) {
  append_value(out, value, 0, 0);
}

std::string write(const Json& value) {
  std::string out;
  append_value(out, value, 0, 0);
  return out;
}

std::string write_indented(const Json& value) {
  std::string out;
  append_value(out, value, 2, 0);
  return out;
}

}  // namespace vantrel::json
