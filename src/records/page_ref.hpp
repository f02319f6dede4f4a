#pragma once

#include <string>

#include "records/engine.hpp"

namespace vantrel::records {

// A page over either a board (by its UUID) or a definition (by its key), given by the interface
// as an object with the single key `board` or `definition`.
struct PageRef {
  enum class Kind { Board, Definition } kind = Kind::Board;
  std::string id;
};

// The sign-in provider: "google" or "microsoft".
enum class SignInProvider { Google, Microsoft };

namespace detail {

// Reads an externally tagged choice: a bare text names a variant without content, an object with
// one key names a variant whose content is the key's value. `read_content` reads that value, or
// is null for variants without content.
template <class Src>
bool read_tagged(Src& src, std::initializer_list<std::string_view> names, bool with_content, size_t& index,
                 std::string& content) {
  auto expected_names = [&] {
    std::string out;
    size_t i = 0;
    for (auto n : names) out += fmt::format("{}`{}`", i++ ? " or " : "", n);
    return out;
  };
  auto find = [&](std::string_view text) -> bool {
    size_t i = 0;
    for (auto n : names) {
      if (n == text) {
        index = i;
        return true;
      }
      ++i;
    }
    return src.fail(fmt::format("unknown variant `{}`, expected {}", text, expected_names()));
  };
  const json::Kind k = src.peek();
  if (k == json::Kind::Error) return false;
  if (k == json::Kind::String) {
    std::string text;
    if (!src.read_string(text) || !find(text)) return false;
    if (with_content) return src.fail("invalid type: unit variant, expected newtype variant");
    return true;
  }
  if (k != json::Kind::Object) return src.invalid_type("string or map");
  if (!src.begin_object()) return false;
  bool first = true, more = false;
  std::string_view key;
  std::string scratch;
  if (!src.next_key(first, more, key, scratch)) return false;
  if (!more) return src.fail("invalid value: map, expected map with a single key");
  if (!find(key)) return false;
  if (with_content) {
    if (!src.read_string(content)) return false;
  } else if (src.peek() != json::Kind::Null) {
    return src.invalid_type("unit");
  } else if (!src.read_null()) {
    return false;
  }
  if (!src.next_key(first, more, key, scratch)) return false;
  if (more) return src.fail("invalid value: map, expected map with a single key");
  return true;
}

}  // namespace detail

template <class Src>
bool vantrel_read(Src& src, PageRef& out) {
  size_t index = 0;
  if (!detail::read_tagged(src, {"board", "definition"}, true, index, out.id)) return false;
  out.kind = index == 0 ? PageRef::Kind::Board : PageRef::Kind::Definition;
  return true;
}
inline std::string vantrel_expected(const PageRef*) { return "string or map"; }
inline Json vantrel_to_value(const PageRef& p) {
  return Json::object({{p.kind == PageRef::Kind::Board ? "board" : "definition", p.id}});
}
inline void vantrel_write(std::string& out, const PageRef& p) { json::append(out, vantrel_to_value(p)); }

template <class Src>
bool vantrel_read(Src& src, SignInProvider& out) {
  size_t index = 0;
  std::string unused;
  if (!detail::read_tagged(src, {"google", "microsoft"}, false, index, unused)) return false;
  out = index == 0 ? SignInProvider::Google : SignInProvider::Microsoft;
  return true;
}
inline std::string vantrel_expected(const SignInProvider*) { return "string or map"; }
inline Json vantrel_to_value(const SignInProvider& p) { return p == SignInProvider::Google ? "google" : "microsoft"; }
inline void vantrel_write(std::string& out, const SignInProvider& p) {
  json::append_string(out, p == SignInProvider::Google ? "google" : "microsoft");
}

}  // namespace vantrel::records
