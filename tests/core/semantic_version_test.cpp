/*
 * Checks which texts read_semantic_version accepts and how compare_versions orders the versions it
 * reads.
 */
#include "core/semantic_version.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(SemanticVersion, ReadsOnlyWholeVersions) {
  for (const char* good : {"0.0.0", "1.3.65", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-a-b--c"})
    EXPECT_TRUE(read_semantic_version(good)) << good;
  // Leading zeros are refused in the three numbers and in a numeric pre-release part such as
  // "-01". The last number is above 2^64 - 1, so it is refused rather than wrapped.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3+a..b", " 1.2.3", "1.2.3 ", "1.2.-3", "1.2.3-é",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(read_semantic_version(bad)) << bad;
}

TEST(SemanticVersion, OrdersAsTheStandardDoes) {
  // Each one before the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.3.9", "1.3.65", "1.4.0", "2.0.0"};
  // Numeric parts compare by value, so beta.2 precedes beta.11 and 1.3.9 precedes 1.3.65. Both
  // directions are checked, so a one-sided comparison fails.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = *read_semantic_version(ordered[i]);
    const auto b = *read_semantic_version(ordered[i + 1]);
    EXPECT_TRUE(compare_versions(a, b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare_versions(b, a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata has no say in the order.
  EXPECT_TRUE(compare_versions(*read_semantic_version("1.3.65+build.1"), *read_semantic_version("1.3.65")) == 0);
}

}  // namespace
}  // namespace vantrel
