#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base64.hpp"

namespace vantrel {
namespace {

TEST(Base64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"aGk=", std::string("hi")},
      {"aGVsbG8=", std::string("hello")},
      {"AAEC", std::string("\0\1\2", 3)},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"aGk", std::nullopt},        // padding missing
      {"aGk==", std::nullopt},      // padding too long
      {"aGl=", std::nullopt},       // unused bits set
      {"aG\nk=", std::nullopt},     // a line break inside
      {" aGk=", std::nullopt},      // white space before
      {"aGk= ", std::nullopt},      // white space after
      {"a", std::nullopt},          // one character holds no byte
      {"aGk=aGk=", std::nullopt},   // text after the padding
      {"-_-_", std::nullopt},       // the URL-safe alphabet
      {"=", std::nullopt},
      {"aQ==", std::string("i")},
      {"aR==", std::nullopt},       // unused bits set under two padding characters
      {"====", std::nullopt},       // padding alone
      {"AA=A", std::nullopt},       // padding inside the last group
      {"A===", std::nullopt},       // three padding characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_strict(c.text), c.bytes) << c.text;
    EXPECT_EQ(decode_base64_strict_in_place(std::string(c.text)), c.bytes) << c.text;
  }
}

TEST(Base64, EveryLengthAndByteComesBackInBothDecoders) {
  std::string bytes;
  for (int i = 0; i < 700; ++i) bytes.push_back(static_cast<char>((i * 37 + i / 256) & 0xFF));
  for (std::size_t n = 0; n <= bytes.size(); n += n < 16 ? 1 : 61) {
    const std::string_view part(bytes.data(), n);
    std::string text = "prefix:";
    append_base64(text, part);
    EXPECT_EQ(text.size(), 7 + base64_size(n));
    const std::string encoded = text.substr(7);
    EXPECT_EQ(decode_base64_strict(encoded), std::string(part)) << n;
    EXPECT_EQ(decode_base64_strict_in_place(std::string(encoded)), std::string(part)) << n;
    if (n >= 12) {
      // One bad character anywhere fails the whole text.
      std::string broken = encoded;
      broken[n / 2] = '*';
      EXPECT_EQ(decode_base64_strict_in_place(std::move(broken)), std::nullopt) << n;
    }
  }
}

TEST(Base64, EncodesOnOneLineWithPadding) {
  EXPECT_EQ(encode_base64(""), "");
  EXPECT_EQ(encode_base64("hi"), "aGk=");
  EXPECT_EQ(encode_base64(std::string(57, 'a')).find('\n'), std::string::npos);
  const std::string bytes("\0\xFF\x10 binary", 10);
  EXPECT_EQ(decode_base64_strict(encode_base64(bytes)), bytes);
}

}  // namespace
}  // namespace vantrel
