/*
 * Checks the text helpers: the white space list, reading and writing UTF-8, finding ill-formed
 * bytes, trimming, and the word-character filter. Non-ASCII input is mostly spelled out as bytes,
 * so that broken sequences can be given exactly. The decoder's step length matters as much as its
 * value, because it tells how far to move on.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantrel::text {
namespace {

TEST(Text, WhiteSpaceIsTheUnicodeList) {
  for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Mostly direct neighbours of the listed characters, along with invisible ones such as U+200B
  // and U+FEFF that are easily taken for white space.
  for (const char32_t c :
       {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Text, DecodesWellFormedAndMeasuresIllFormedParts) {
  struct Case {
    std::string bytes;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  // An ill-formed part is as long as the bytes that could still have begun a character. 0x80 can't
  // follow 0xE0, so that row gives 1; E2 8F is a proper start, so it gives 2. In the interrupted
  // row the length 3 leaves the "A" to be read next; its literal is split because "A" would
  // otherwise join the hex escape.
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x8F\x8E", U'\u23CE', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\x80", 0xFFFD, 1, false},              // stray continuation byte
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong lead byte
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xE2\x8F", 0xFFFD, 2, false},          // cut short
      {"\xF0\x9F\x98"
       "A",
       0xFFFD, 3, false},  // interrupted
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const Utf8Step step = decode_utf8(c.bytes, 0);
    EXPECT_EQ(step.valid, c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(step.length, c.length) << ::testing::PrintToString(c.bytes);
    // The 0xFFFD in the ill-formed rows is therefore not compared.
    if (c.valid) {
      EXPECT_EQ(step.value, c.value) << ::testing::PrintToString(c.bytes);
    }
  }
}

TEST(Text, EncodesEveryLength) {
  // One character for each length from one to four bytes, written and read back.
  for (const char32_t c : {U'A', U'\u00E9', U'\u23CE', U'\U0001F600'}) {
    std::string out;
    append_utf8(out, c);
    const Utf8Step step = decode_utf8(out, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.value, c);
    EXPECT_EQ(step.length, out.size());
  }
}

TEST(Text, FindsTheFirstIllFormedByte) {
  EXPECT_EQ(first_invalid_utf8(""), std::string_view::npos);
  EXPECT_EQ(first_invalid_utf8("ab\xC3\xA9 \xF0\x9F\x98\x80"), std::string_view::npos);
  // Bytes 2 and 3 form a character; the lone lead byte at 4 is the first fault.
  EXPECT_EQ(first_invalid_utf8("ab\xC3\xA9\xC3"), 4u);
  EXPECT_EQ(first_invalid_utf8("ok\nbad \xFF\n"), 7u);
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  // The bytes are U+3000 in front and U+00A0 behind.
  EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80 name\xC2\xA0\n"), "name");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bname"), "\xE2\x80\x8Bname");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x83 "), "");
  // The stray byte is not white space, so trimming from the end stops there and keeps it.
  EXPECT_EQ(trim_white_space("x\x80 "), "x\x80");
}

TEST(Text, OnlyWordChars) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // A text with one wrong character is dropped whole, not stripped of it, and an empty text gives
  // the same result as none.
  const Case cases[] = {
      {"open", "open"},        {"in_progress_2", "in_progress_2"},
      {"Done", "Done"},        {std::nullopt, std::nullopt},
      {"", std::nullopt},      {"a b", std::nullopt},
      {"a-b", std::nullopt},   {"é", std::nullopt},
      {"x&y=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(only_word_chars(c.in), c.out) << c.in.value_or("(none)");
}

}  // namespace
}  // namespace vantrel::text
