#include "core/url.hpp"

#include <fmt/format.h>

#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/text.hpp"

namespace vantrel {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_segment_char(unsigned char c) {
  return is_unreserved(c) || (c != '\0' && std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                               std::string_view::npos);
}

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

template <class Keep>
std::string encode(std::string_view value, Keep keep) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

// Blank means empty or made only of Unicode white space. Bytes that are not valid UTF-8 are not white
// space, so such a value is never blank.
bool is_blank(std::string_view value) {
  return text::trim_white_space(value).empty();
}

std::string decode_escapes(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (plus_is_space && c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  return decode_escapes(text, false);
}

std::string form_decode(std::string_view text) {
  return decode_escapes(text, true);
}

std::string encode_path_segment(std::string_view value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return encode(value, is_segment_char);
}

std::string encode_query_value(std::string_view value) {
  return encode(value, is_unreserved);
}

std::string encode_form_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (c == ' ') {
      out += '+';
    } else if (is_unreserved(c) && c != '~') {
      out += static_cast<char>(c);
    } else if (c == '*') {
      out += '*';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string path_with_query(std::string_view route, const std::vector<std::string>& parts) {
  std::string out(route);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += parts[i];
  }
  return out;
}

RouteValue route_id(std::string_view kind, std::string_view value) {
  return RouteValue{std::string(value), "That " + std::string(kind) + " id is empty.", false};
}

RouteValue route_key(std::string_view kind, std::string_view value) {
  return RouteValue{std::string(value), "That " + std::string(kind) + " key is empty.", false};
}

RouteValue route_text(std::string_view value, std::string blank_failure) {
  return RouteValue{std::string(value), std::move(blank_failure), false};
}

RouteValue unreserved_only(RouteValue value) {
  value.unreserved_only = true;
  return value;
}

Route::Route(std::string path, std::optional<Failure> refusal)
    : path_(std::move(path)), refusal_(std::move(refusal)) {}

Route& Route::query(std::string_view key, std::string_view value) {
  if (ok()) query_.push_back(encode_query_value(key) + "=" + encode_query_value(value));
  return *this;
}

Route& Route::encoded_query(std::vector<std::string> pairs) {
  if (ok())
    query_.insert(query_.end(), std::make_move_iterator(pairs.begin()), std::make_move_iterator(pairs.end()));
  return *this;
}

Route& Route::query_mark() {
  query_mark_ = true;
  return *this;
}

Result<std::string> Route::text() const {
  if (refusal_) return std::unexpected(*refusal_);
  std::string text = path_with_query(path_, query_);
  if (query_mark_ && query_.empty()) text += '?';
  return text;
}

Route make_route(std::string_view pattern, const std::vector<RouteValue>& values) {
  if (detail::count_placeholders(pattern) != values.size()) {
    throw std::logic_error(fmt::format("the route {} has {} placeholder(s) for {} value(s)", pattern,
                                       detail::count_placeholders(pattern), values.size()));
  }
  std::string path;
  path.reserve(pattern.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      const RouteValue& v = values.at(next++);
      if (is_blank(v.text)) return Route(std::move(path), Failure{v.blank_failure});
      // "." and ".." are escaped either way, or the client would fold them into the path.
      path += v.unreserved_only && v.text != "." && v.text != ".." ? encode_query_value(v.text)
                                                                   : encode_path_segment(v.text);
      ++i;
    } else {
      path += pattern[i];
    }
  }
  return Route(std::move(path), std::nullopt);
}

}  // namespace vantrel
