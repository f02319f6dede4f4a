#pragma once

// Small helpers for record tests: "ok" or the reader's failure text, from both readers.

#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "records/engine.hpp"

namespace vantrel::records::testing {

// Through the value reader, the way arguments and held answers are read.
template <class T>
std::string value_outcome(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "unparsable: " + v.error().message;
  auto r = from_value<T>(*v);
  return r ? std::string("ok") : r.error().message;
}

// Through the text reader, the way answer bodies are read (the failure carries its position).
template <class T>
std::string text_outcome(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? std::string("ok") : r.error().message;
}

}  // namespace vantrel::records::testing
