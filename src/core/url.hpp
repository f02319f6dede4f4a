#pragma once

// Building the relative routes of the platform's HTTP APIs: every value placed into a route or a query
// goes through the encoders here, so an id can never reach another route. No I/O.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/result.hpp"

namespace vantrel {

// Keeps every character a path segment may hold (letters, digits, "-._~", "!$&'()*+,;=", ":" and "@")
// and writes everything else as upper-case %XX. A segment of exactly "." or ".." is encoded too, since an
// HTTP client would otherwise fold it into the path.
std::string encode_path_segment(std::string_view value);

// Keeps only letters, digits and "-._~"; everything else, a space included, becomes upper-case %XX.
std::string encode_query_value(std::string_view value);

// A value as an HTML form writes it (application/x-www-form-urlencoded): letters, digits and "*-._"
// kept, a space as "+", everything else as upper-case %XX.
std::string encode_form_value(std::string_view value);

// The value of one hexadecimal digit, either case; -1 for any other character. Here, where the JSON
// readers inline it: every \u escape reads four.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte it names; a "%" without two hex digits after it stays as it is. Bytes, not
// text: the result may not be UTF-8.
std::string percent_decode(std::string_view text);
// The same with "+" read as a space, as a form or a query string writes it.
std::string form_decode(std::string_view text);

// "{route}?{part}&{part}..." from parts the caller has already formatted and encoded; the route unchanged
// when there are none.
std::string path_with_query(std::string_view route, const std::vector<std::string>& parts);

// One value destined for a route placeholder. Text values carry the kind of thing they name, so that a
// blank one is refused with a sentence the user can read.
struct RouteValue {
  std::string text;
  std::string blank_failure;  // the sentence used when `text` is blank
  // Encoded as a query value is (only letters, digits and "-._~" kept), for the routes whose
  // platform side wants ":" and "+" escaped too.
  bool unreserved_only = false;
};

// A record id placed into a route: blank text is refused with "That {kind} id is empty."
RouteValue route_id(std::string_view kind, std::string_view value);
// A key placed into a route: blank text is refused with "That {kind} key is empty."
RouteValue route_key(std::string_view kind, std::string_view value);
// Any other text, refused with the caller's own sentence when blank.
RouteValue route_text(std::string_view value, std::string blank_failure);
// The same value encoded with the stricter rule: only letters, digits and "-._~" kept as they are.
RouteValue unreserved_only(RouteValue value);

namespace detail {

constexpr std::size_t count_placeholders(std::string_view pattern) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '{' && pattern[i + 1] == '}') ++n;
  }
  return n;
}

// A route pattern whose "{}" placeholders are counted when the program is compiled: a pattern and a
// list of values that differ in number do not build.
template <std::size_t N>
struct RoutePattern {
  std::string_view text;
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval RoutePattern(const S& s) : text(s) {
    if (count_placeholders(text) != N) throw "the route's placeholders and values differ in number";
  }
};

inline RouteValue route_value(const RouteValue& v) {
  return v;
}
template <std::integral I>
requires(!std::same_as<I, bool>) RouteValue route_value(I v) {
  return RouteValue{std::to_string(v), {}, false};
}

}  // namespace detail

class Route;
Route make_route(std::string_view pattern, const std::vector<RouteValue>& values);

// A relative route with its query, or the sentence that refused one of its values. It is made only by
// `route(...)` (or `make_route` for a pattern put together at run time), so every value in its path
// has been through the encoder and the blank check. A refused route keeps its first refusal and
// ignores later query pairs, so a call site can read like the route in one line and the client
// refuses it before anything is sent.
class Route {
 public:
  // Appends key=value with both sides encoded as query values.
  Route& query(std::string_view key, std::string_view value);
  Route& query(std::string_view key, const char* value) { return query(key, std::string_view(value)); }
  Route& query(std::string_view key, const std::string& value) { return query(key, std::string_view(value)); }
  Route& query(std::string_view key, bool value) { return query(key, value ? "true" : "false"); }
  template <std::integral I>
  requires(!std::same_as<I, bool>) Route& query(std::string_view key, I value) {
    return query(key, std::string_view(std::to_string(value)));
  }
  // An absent value adds nothing.
  template <class T>
  Route& query(std::string_view key, const std::optional<T>& value) {
    if (value) query(key, *value);
    return *this;
  }

  // Appends pairs whose keys and values the caller has already encoded as they stand: a form's
  // encoding, or a row narrowing's parameters.
  Route& encoded_query(std::vector<std::string> pairs);
  // The "?" is sent even when no pair follows it.
  Route& query_mark();

  bool ok() const { return !refusal_.has_value(); }
  // The path without its query.
  const std::string& path() const { return path_; }
  // The path and its query, or the refusal.
  Result<std::string> text() const;

 private:
  friend Route make_route(std::string_view pattern, const std::vector<RouteValue>& values);
  Route(std::string path, std::optional<Failure> refusal);

  std::string path_;
  std::vector<std::string> query_;
  std::optional<Failure> refusal_;
  bool query_mark_ = false;
};

// The route of a pattern whose "{}" placeholders take the values in order. A pattern and values that
// differ in number are a fault of the program, not of its input: they end it through the panic path.

// route("v1/boards/{}/rows", route_id("board", board_id)).query("limit", 50)
// Integers go in as decimal; text must say what it names through route_id(), route_key() or route_text().
template <class... A>
Route route(std::type_identity_t<detail::RoutePattern<sizeof...(A)>> pattern, const A&... values) {
  return make_route(pattern.text, {detail::route_value(values)...});
}

}  // namespace vantrel
