#pragma once

// A JSON text already in the form every answer is written in (compact, object keys in ascending byte
// order, the number forms and escapes of `write`): an answer put together from pieces of an answer's
// written text goes out as it is, without being read into a value and written again.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/json/reader.hpp"

namespace vantrel::json {

struct WrittenJson {
  std::string text;
};

// The texts of the members named in `keys` of a written object (each member once, as a document
// writes it), found in one pass over it: found[i] is the text of keys[i]'s value, or none when the
// object lacks it or the text is no object.
inline void find_members(std::string_view written, std::span<const std::string_view> keys,
                         std::span<std::optional<std::string_view>> found) {
  TextReader reader(written);
  if (reader.peek() != Kind::Object || !reader.begin_object()) return;
  bool first = true, more = false;
  std::string_view key;
  std::string scratch;
  while (reader.next_key(first, more, key, scratch) && more) {
    const auto named = std::find(keys.begin(), keys.end(), key);
    reader.peek();
    const size_t start = reader.offset();
    reader.skip_value();
    if (named != keys.end()) found[named - keys.begin()] = written.substr(start, reader.offset() - start);
  }
}

// Hooks of the record engine: a command may answer a WrittenJson.
inline void vantrel_write(std::string& out, const WrittenJson& value) {
  out += value.text;
}
// Only ever made from written text, so it always reads.
inline Json vantrel_to_value(const WrittenJson& value) {
  return parse(value.text).value_or(Json());
}
inline std::string vantrel_expected(const WrittenJson*) {
  return "JSON text";
}

}  // namespace vantrel::json
