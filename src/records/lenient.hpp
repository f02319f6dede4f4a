#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/json/reader.hpp"

namespace vantrel::records {

// Numbers the platform sends sometimes as numbers, sometimes as numeric text, sometimes as
// something else: these never refuse a well-formed value, they give none instead.
std::optional<int64_t> lenient_i64_from_text(std::string_view text);
std::optional<double> lenient_f64_from_text(std::string_view text);
int64_t saturating_i64(double value);

std::optional<int64_t> lenient_i64(const Json& value);
std::optional<double> lenient_f64(const Json& value);

// Reads one value of any kind from a reader; only the reader's own failures fail. A value that
// is neither a number nor text is still read whole, so a malformed one fails as it should.
template <class Src, class T, class FromNumber, class FromText>
bool read_lenient_with(Src& src, std::optional<T>& out, FromNumber from_number, FromText from_text) {
  out.reset();
  switch (src.peek()) {
    case json::Kind::Error: return false;
    case json::Kind::Number: {
      json::Number n;
      if (!src.read_number(n)) return false;
      out = from_number(n);
      return true;
    }
    case json::Kind::String: {
      std::string scratch;
      std::string_view text;
      if (!src.read_string_view(text, scratch)) return false;
      out = from_text(text);
      return true;
    }
    default: {
      Json dropped;
      return src.read_value(dropped);
    }
  }
}

template <class Src>
bool read_lenient(Src& src, std::optional<int64_t>& out) {
  return read_lenient_with(
      src, out,
      [](const json::Number& n) -> int64_t {
        if (n.type == json::Number::Type::Unsigned)
          return n.u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n.u);
        return n.type == json::Number::Type::Signed ? n.i : saturating_i64(n.f);
      },
      lenient_i64_from_text);
}

template <class Src>
bool read_lenient(Src& src, std::optional<double>& out) {
  return read_lenient_with(
      src, out,
      [](const json::Number& n) {
        return n.type == json::Number::Type::Unsigned ? static_cast<double>(n.u)
               : n.type == json::Number::Type::Signed ? static_cast<double>(n.i)
                                                      : n.f;
      },
      lenient_f64_from_text);
}

}  // namespace vantrel::records
