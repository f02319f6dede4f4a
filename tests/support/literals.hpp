#pragma once

// A test's own literals: a JSON value from its text, and a long text from a repeated piece.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/reader.hpp"

namespace vantrel::testing {

// A JSON value from its text; a test's own literal, so a syntax error fails the test.
inline Json parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// `piece` written `n` times over.
inline std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace vantrel::testing
