#include <gtest/gtest.h>

#include <string>

#include "shell/log.hpp"

namespace vantrel::log::masked_start {
namespace {

// Secrets held in these tests: one with spaces in it, and two that overlap where they meet.
constexpr std::string_view kSpaced = "lantern fig 19 harbor";
constexpr std::string_view kKilo = "kilo-alpha-7";
constexpr std::string_view kZulu = "alpha-7-zulu";
constexpr std::string_view kSession = "sess.7f3a9c0d.access.plum-harbor.2291.b8e4";

void hold_the_test_secrets() {
  for (const std::string_view secret : {kSpaced, kKilo, kZulu, kSession}) mask_held_secret(secret);
}

// Held secrets that overlap where they meet are masked as one: neither leaves a piece of itself.
TEST(LogMaskedStart, OverlappingHeldSecretsLeaveNoPiece) {
  hold_the_test_secrets();
  EXPECT_EQ(redact("saw kilo-alpha-7-zulu."), "saw [redacted].");
  EXPECT_EQ(redact("kilo-alpha-7 alpha-7-zulu"), "[redacted] [redacted]");
  EXPECT_EQ(redact("kilo-alpha-7kilo-alpha-7"), "[redacted][redacted]");
}

}  // namespace
}  // namespace vantrel::log::masked_start
