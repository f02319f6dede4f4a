#include <gtest/gtest.h>

#include <string>

#include "shell/log.hpp"

namespace vantrel::log {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LogMasking, MasksSecretsAddressesAndNumbers) {
  const std::string mixed31 = repeat("aB3", 10) + "x";
  const std::string mixed32 = repeat("aB3", 10) + "xy";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // The credential after the word bearer, in any case, after any white space.
      {"Authorization: Bearer abc.def-123", "Authorization: Bearer [redacted]"},
      {"bearer   abc", "bearer   [redacted]"},
      {"BeArEr\tabc", "BeArEr\t[redacted]"},
      {"bearer\r\nabc", "bearer\r\n[redacted]"},
      {"bearer\xC2\xA0"
       "abc",
       "bearer\xC2\xA0[redacted]"},
      {"Bearer a+b/c=~_", "Bearer [redacted]"},
      {"bearer\xE2\x80\x8B"
       "abc",
       "bearer\xE2\x80\x8B"
       "abc"},  // a zero-width space is not white space
      // ":" between the word and the credential keeps it masked too.
      {"bearer: abc", "bearer: [redacted]"},
      {"Bearer:abc", "Bearer:[redacted]"},
      {"bearer=abc", "bearer[redacted]"},
      {"bearerx abc", "bearerx abc"},
      {"bearer, abc", "bearer, abc"},
      {"the bearer (abc)", "the bearer (abc)"},
      // API keys: the prefix and at least 8 more characters.
      {"key twk_1234567 ok", "key twk_1234567 ok"},
      {"key twk_12345678 ok", "key [redacted] ok"},
      {"twk_" + repeat("a", 40), "[redacted]"},
      {"TWK_12345678", "TWK_12345678"},
      // JSON Web Tokens: "eyJ", at least 10 characters, then ".".
      {"eyJ123456789.x", "eyJ123456789.x"},
      {"eyJ1234567890.x", "[redacted]"},
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "Bearer [redacted]"},
      {"eyJ" + repeat("aB3", 13), "eyJ" + repeat("aB3", 13)},
      // Long opaque tokens: 32 or more letters, digits, "-" and "_" with upper, lower and digit.
      {mixed31, mixed31},
      {mixed32, "[redacted]"},
      {"id=" + mixed32 + "&x=1", "id=[redacted]&x=1"},
      {repeat("aB3-", 8), "[redacted]"},
      {repeat("aB", 20), repeat("aB", 20)},
      {repeat("ab3", 20), repeat("ab3", 20)},
      {repeat("aB3", 6) + "." + repeat("aB3", 6), repeat("aB3", 6) + "." + repeat("aB3", 6)},
      {"ab", "ab"},
      // E-mail addresses.
      {"mail jane.doe+x@example.com.", "mail [email]."},
      {"to a@b.io,c%d@mail.example.org", "to [email],[email]"},
      {"a@b.co@c.de", "[email]@c.de"},
      {"x@localhost", "x@localhost"},
      {"x@host.c", "x@host.c"},
      {"x@host.c0m", "x@host.c0m"},
      {"x@.com", "x@.com"},
      {"@example.com", "@example.com"},
      {"me @example.com", "me @example.com"},
      // Phone numbers of 10 to 15 digits standing alone.
      {"call 123456789", "call 123456789"},
      {"call 1234567890", "call [phone]"},
      {"call 123456789012345", "call [phone]"},
      {"call 1234567890123456", "call 1234567890123456"},
      {"+1 (555) 123-4567.", "[phone]."},
      {"x -1234567890", "x -[phone]"},
      {"abc-1234567890", "abc-1234567890"},
      {"1234567890a12", "1234567890a12"},
      {"id_1234567890", "id_1234567890"},
      {"a/1234567890", "a/1234567890"},
      {"1234567890-", "[phone]-"},
      {"1234567890-a", "1234567890-a"},
      {"1234567890.", "[phone]."},
      {"WebKitGTK 131.0.2903.112", "WebKitGTK [phone]"},
      {"(555) 123 4567 and 5551234567", "[phone] and [phone]"},
      {"\xC3\xA9"
       "1234567890\xC3\xA9",
       "\xC3\xA9[phone]\xC3\xA9"},
      // Where the passes meet, the earlier one wins.
      {"bearer 1234567890", "bearer [redacted]"},
      {"5551234567@sms.example.com", "[email]"},
      {mixed32 + "@example.com", "[redacted]@example.com"},
      {"jane@example.com 555-123-4567", "[email] [phone]"},
      {"twk_12345678901234", "[redacted]"},
      // Text that is not UTF-8 comes out as U+FFFD.
      {"a\xFF"
       "b \xE2\x8F",
       "a\xEF\xBF\xBD"
       "b \xEF\xBF\xBD"},
      {"bearer \xC3\xA9", "bearer \xC3\xA9"},
      {"", ""},
      // The value of a password or a token given as a pair, up to white space or "&".
      {"login?user=ann&password=hunter2&x=1", "login?user=ann&password=[redacted]&x=1"},
      {"Password=p@ss w0rd", "Password=[redacted] w0rd"},
      {"refresh_token=abc.def; next", "refresh_token=[redacted] next"},
      {"TOKEN=\xC3\xA9t\xC3\xA9", "TOKEN=[redacted]"},
      {"password=", "password="},
      {"password =x tokens=3 tokenx=4", "password =x tokens=3 tokenx=4"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact(c.in), c.out) << ::testing::PrintToString(c.in);
}

// Secrets the program holds are masked wherever they stand, whatever their shape; ones too short to
// tell from ordinary words are not taken.
TEST(LogMasking, MasksTheSecretsTheProgramHolds) {
  mask_held_secret("plum-harbor-access-71");
  mask_held_secret("lantern.fig/19");
  mask_held_secret("short");
  EXPECT_EQ(redact("page saw plum-harbor-access-71 and xlantern.fig/19x, short"),
            "page saw [redacted] and x[redacted]x, short");
  EXPECT_EQ(redact("{\"t\":\"plum-harbor-access-71\"}"), "{\"t\":\"[redacted]\"}");
  // One held secret inside another, the shorter given first: the longer is still masked whole.
  mask_held_secret("quarry-77");
  mask_held_secret("quarry-77-refresh-tail");
  EXPECT_EQ(redact("saw quarry-77-refresh-tail"), "saw [redacted]");
}

}  // namespace
}  // namespace vantrel::log
