#include "core/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json/scan.hpp"

namespace vantrel::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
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
  out.append(text.substr(run));
  out.push_back('"');
}

void append_int(std::string& out, int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "1.5e-07"; then laid out by hand.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  std::string_view exponent = sci.substr(e + 1);
  if (exponent.starts_with('+')) exponent.remove_prefix(1);
  int exp = 0;
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp);
  const int n = static_cast<int>(digits.size());

  if (negative) out.push_back('-');
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      if (n <= exp + 1) {
        out.append(digits);
        out.append(static_cast<size_t>(exp + 1 - n), '0');
        out.append(".0");
      } else {
        out.append(digits, 0, exp + 1);
        out.push_back('.');
        out.append(digits, exp + 1);
      }
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  append_int(out, exp);
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

namespace {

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
