#pragma once

// Small helpers for the record family tests: read a text by either reader and give the record or
// the failure text, so a table row can name what it expects in one string.

#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "records/engine.hpp"

namespace vantrel::records::testing {

// The text reader's failure without its position suffix, or the record written back.
template <class T>
std::string via_text(std::string_view text) {
  auto r = from_text<T>(text);
  if (r) return to_text(*r);
  std::string e = r.error().message;
  if (auto at = e.rfind(" at line "); at != std::string::npos) e.resize(at);
  return e;
}

// The value reader's failure, or the record written back; the text is parsed first, as the command
// layer does with arguments.
template <class T>
std::string via_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "unparsable: " + v.error().message;
  auto r = from_value<T>(*v);
  return r ? to_text(*r) : r.error().message;
}

// Both readers must agree; gives their common answer, or both answers side by side when they differ.
template <class T>
std::string via_both(std::string_view text) {
  std::string a = via_text<T>(text), b = via_value<T>(text);
  return a == b ? a : "text: " + a + " | value: " + b;
}

// "ok" or the failure text, for tables that only ask whether a value reads.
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
