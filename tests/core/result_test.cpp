/*
 * Checks that fail() converts to a Result without a value, its message unchanged.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(Result, CarriesTheSentence) {
  Result<int> r = fail("That deal id is empty.");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "That deal id is empty.");
}

}  // namespace
}  // namespace vantrel
