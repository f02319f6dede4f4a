/*
 * Checks which addresses a URL opener lets through and what it says when it refuses one. A
 * recording opener takes the desktop's place, so each table row creates its own and then looks at
 * what it was handed: the address exactly as given, or nothing. Web addresses and interface links
 * go through separate methods with separate refusal texts, and the second also takes mail and
 * phone links.
 */
#include "platform/url_opener.hpp"

#include <gtest/gtest.h>

namespace vantrel::platform {
namespace {

TEST(UrlOpener, OpensOnlyWebAddressesFromThePlatform) {
  struct Case {
    const char* url;
    bool opened;
  };
  // The scheme is matched without regard to case, and two slashes must follow it, so
  // "https:/one-slash.example.com" is refused. Nothing is trimmed: one leading space is enough to
  // fail.
  const Case cases[] = {
      {"https://app.example.com/login?state=abc", true},
      {"HTTPS://App.Example.com/Path", true},
      {"http://127.0.0.1:8080/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(document.cookie)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"mailto:someone@example.com", false},
      {"https:/one-slash.example.com", false},
      {"app.example.com", false},
      {" https://leading-space.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    RecordingUrlOpener opener;
    const auto result = opener.open_web_address(c.url);
    if (c.opened) {
      EXPECT_TRUE(result) << c.url;
      EXPECT_EQ(opener.opened(), std::vector<std::string>{c.url}) << "case kept as given";
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error().message, "That address is not a web address, so it was not opened.") << c.url;
      EXPECT_TRUE(opener.opened().empty()) << c.url;
    }
  }
}

TEST(UrlOpener, OpensWebMailAndPhoneLinksFromTheInterface) {
  struct Case {
    const char* url;
    bool opened;
  };
  // "mailto:" and "tel:" pass with nothing after the colon, while http still needs both slashes.
  const Case cases[] = {
      {"https://example.com", true},
      {"http://example.com", true},
      {"MAILTO:ann@example.com", true},
      {"mailto:", true},
      {"tel:", true},
      {"Tel:+15551234567", true},
      {"http:/example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"data:text/plain,hi", false},
      {"javascript:void(0)", false},
      {"example.com/path", false},
  };
  for (const auto& c : cases) {
    RecordingUrlOpener opener;
    const auto result = opener.open_link(c.url);
    if (c.opened) {
      EXPECT_TRUE(result) << c.url;
      EXPECT_EQ(opener.opened(), std::vector<std::string>{c.url});
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error().message,
                "That link is not a web, mail or phone address, so it was not opened.");
      EXPECT_TRUE(opener.opened().empty()) << c.url;
    }
  }
}

TEST(UrlOpener, PassesTheOpenersFailureOn) {
  RecordingUrlOpener opener;
  // The address used below passes the check, so the error can come from the opener alone and must
  // arrive with its text unchanged.
  opener.fail_with("No browser is set up.");
  const auto result = opener.open_web_address("https://example.com");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No browser is set up.");
}

TEST(UrlOpener, TheDesktopOpenerRefusesBeforeLaunchingAnything) {
  DesktopUrlOpener opener;
  // Both addresses must be ones the check refuses: an accepted one would start a real browser on
  // the machine running the tests.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)"}) {
    const auto result = opener.open_web_address(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().message, "That address is not a web address, so it was not opened.");
  }
}

TEST(UrlOpener, FullDiskAccessHasNoSettingToShow) {
  const auto result = open_full_disk_access_settings();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Linux has no Full Disk Access setting; Vantrel can already read the files your account can.");
}

}  // namespace
}  // namespace vantrel::platform
