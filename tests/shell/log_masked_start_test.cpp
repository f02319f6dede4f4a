#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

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

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string message_of(const std::string& line) {
  return line.substr(line.find(" shell ") + 7);
}

// The first `count` characters of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count-- == 0) return text.substr(0, i);
  }
  return text;
}

// Wherever a text is cut before masking, what comes of the part before is the start of the masked
// whole text: nothing that masking replaces is split by the cut, so no piece of it is shown.
TEST(LogMaskedStart, IsTheStartOfTheMaskedWholeWhereverTheCutIsAsked) {
  hold_the_test_secrets();
  const std::vector<std::string> pieces = {
      "Bearer abc.def-123",
      "bearer:\t\tabc",
      "bearer\xC2\xA0"
      "abc",
      "password=p@ss w0rd&x=1",
      "refresh_token=abc.def;",
      "jane.doe+x@example.com.",
      "a@b.co@c.de",
      "5551234567@sms.example.com",
      "+1 (555) 123-4567.",
      "(555) 123 4567 and 5551234567",
      "1 2 3 4 5 6 7 8 9 0 1 2",
      "1234567890-a",
      "WebKitGTK 131.0.2903.112",
      "aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF",
      "twk_12345678",
      "eyJ1234567890.x",
      std::string(kSpaced),
      std::string(kSession),
      "kilo-alpha-7-zulu",
      "xlantern fig 19 harborx",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
      "a\xFF"
      "b \xE2\x8F",
      "\r\n",
      "\x1b[31m",
      "x&y",
      "   ",
  };
  const std::string separators[] = {" ", "", "\n", "&", "  "};
  for (const std::string& separator : separators) {
    std::string text;
    for (const std::string& piece : pieces) text += piece + separator;
    // The same pieces once more, the other way round, so that each meets other neighbours.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) text += *piece + separator;
    const std::string whole = redact(text);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const MaskedStart start = redact_start(text, at);
      ASSERT_GE(start.end, at);
      ASSERT_LE(start.end, text.size());
      ASSERT_EQ(whole.compare(0, start.text.size(), start.text), 0)
          << "cut asked at " << at << ", made at " << start.end << " of " << ::testing::PrintToString(text)
          << "\nmasked start: " << ::testing::PrintToString(start.text);
    }
    EXPECT_EQ(redact_start(text, text.size()).text, whole);
  }
}

// The same over texts made of fragments drawn at random (from a fixed seed), so that every kind of
// fragment meets every other, at every place a cut may be asked.
TEST(LogMaskedStart, IsTheStartOfTheMaskedWholeForTextsOfRandomFragments) {
  hold_the_test_secrets();
  const std::string fragments[] = {
      "a",
      "B",
      "7",
      "1234567890",
      "555",
      " ",
      "  ",
      "\t",
      "\n",
      "&",
      "=",
      "@",
      ".",
      "-",
      "+",
      "(",
      ")",
      "/",
      "_",
      ":",
      "~",
      "%",
      "bearer",
      "Bearer ",
      "password=",
      "token=",
      "twk_",
      "eyJ",
      "x@y.io",
      "example.com",
      "aB3dE6gH9jK2mN5pQ8",
      "\xC3\xA9",
      "\xC2\xA0",
      "\xFF",
      "\xE2\x8F",
      "lantern fig",
      " 19 harbor",
      "kilo-",
      "alpha-7",
      "-zulu",
      "sess.7f3a9c0d.access.plum-harbor.2291.b8e4",
      "[",
      "]",
  };
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t count = 5 + next() % 60;
    for (std::size_t i = 0; i < count; ++i) text += fragments[next() % std::size(fragments)];
    const std::string whole = redact(text);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const MaskedStart start = redact_start(text, at);
      ASSERT_GE(start.end, at);
      ASSERT_EQ(whole.compare(0, start.text.size(), start.text), 0)
          << "cut asked at " << at << ", made at " << start.end << " of " << ::testing::PrintToString(text)
          << "\nmasked start: " << ::testing::PrintToString(start.text)
          << "\nmasked whole: " << ::testing::PrintToString(whole);
    }
  }
}

// The line keeps what masking the whole message and then cutting it would keep, whatever stands
// across the limit, however much longer the message is, and however much masking shortens it.
TEST(LogMaskedStart, TheLineKeepsTheStartOfTheMaskedWholeMessage) {
  hold_the_test_secrets();
  const std::string x1990(1990, 'x');
  const std::string mixed = "aB3dE6gH9jK2mN5pQ8sT1vW4yZ7bC0eF";
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"held secret across the limit", x1990 + " " + std::string(kSession) + " tail", x1990 + " [redacted"},
      {"held secret with spaces across the limit", x1990 + " " + std::string(kSpaced) + " tail",
       x1990 + " [redacted"},
      {"overlapping held secrets across the limit", x1990 + " kilo-alpha-7-zulu tail", x1990 + " [redacted"},
      {"address across the limit", std::string(1995, 'x') + " jane.doe@example.com more",
       std::string(1995, 'x') + " [ema"},
      {"phone number across the limit", x1990 + " +1 (555) 123-4567 tail", x1990 + " [phone] t"},
      {"bearer token across the limit", x1990 + " Bearer abc.def-123 tail", x1990 + " Bearer [r"},
      {"pair value across the limit", std::string(1985, 'x') + " password=hunter2-and-more&x=1",
       std::string(1985, 'x') + " password=[reda"},
      {"long token across the limit", x1990 + " " + mixed + " tail", x1990 + " [redacted"},
      {"multi-byte characters up to the limit", repeat("\xC3\xA9", 1995) + " " + std::string(kSession),
       repeat("\xC3\xA9", 1995) + " [red"},
      {"one word far past the limit", repeat("x", 50'000), std::string(2000, 'x')},
      {"one token far past the limit", repeat("aB3", 20'000) + " tail", "[redacted] tail"},
      {"a pair's value far past the limit", "password=" + repeat("v", 9000) + " after",
       "password=[redacted] after"},
      {"tokens that mask to far fewer characters", repeat(mixed + mixed + " ", 400) + "end",
       first_characters(repeat("[redacted] ", 400), 2000)},
      {"held secrets that mask to more characters", repeat(std::string(kKilo) + " ", 400),
       first_characters(repeat("[redacted] ", 400), 2000)},
  };
  for (const Case& c : cases) {
    const std::string line = prepare_line(0, Level::Info, Category::Shell, c.in);
    EXPECT_EQ(message_of(line), c.out) << c.what;
    EXPECT_EQ(message_of(line), first_characters(redact(c.in), kMessageCharLimit)) << c.what;
  }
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
