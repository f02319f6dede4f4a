/*
 * Takes a pasted spreadsheet link through to CSV text or to a sentence the user can act on. The
 * GoogleSheetLinks tests call the pure steps by themselves: taking the link apart, building the
 * export address, judging a redirect, spotting an HTML page and wording a refusal. The
 * GoogleDownload tests then run those steps together through download_google_sheet against a local
 * TLS server. For that the fixture changes the configured hosts and an environment variable, which
 * outlive a test object, so both are put back when it is destroyed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "features/files/google_hosts.hpp"
#include "features/files/google_sheet.hpp"
#include "net/url_parts.hpp"
#include "support/fake_platform.hpp"

namespace vantrel::features::files {
namespace {

using vantrel::testing::FakePlatform;

// Compared byte for byte, so a change of wording must be made here too. The three escapes are the
// UTF-8 bytes of the right arrow; the space after them also ends the last escape, which would
// otherwise swallow following hex digits.
constexpr const char* kRefused =
    "Google would not hand that sheet over. Set it to \"Anyone with the link\" (Share \xE2\x86\x92 General access), or "
    "download it and import the file.";

// Pins which part of a link wins when several could. Host and scheme are matched by exact
// lower-case text, so a port, a user name or capitals in front of the path lead to a refusal,
// while plain http is accepted here because the export address is built afresh with https.
TEST(GoogleSheetLinks, AreTakenApartOrRefusedWithTheirSentence) {
  struct Case {
    const char* link;
    const char* id;  // nullptr: refused with `error`
    // nullptr means the link names no tab, which must come back as nullopt and not as an empty
    // string.
    const char* gid;
    bool published;
    const char* error;
  };
  // The fragment is searched before the query: "?gid=1#gid=2" gives 2, and "?x=1&gid=9#top" falls
  // back to 9. An empty value is passed over, so "#gid=&gid=5" gives 5. The segment "e" marks a
  // published sheet only when a slash follows it: "/d/e" is a sheet whose id is "e", whereas
  // "/d/e/" is a published link with its id missing.
  const Case cases[] = {
      {"  https://docs.google.com/spreadsheets/d/abc123/edit#gid=42  ", "abc123", "42", false, nullptr},
      {"https://docs.google.com/spreadsheets/d/e/xyz789/pubhtml?gid=7&single=true", "xyz789", "7", true, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc/edit?gid=1#gid=2", "abc", "2", false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc/edit#gid=&gid=5", "abc", "5", false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc/edit#GID=5", "abc", nullptr, false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc/edit#xgid=5", "abc", nullptr, false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc/edit#gid", "abc", nullptr, false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc/edit?x=1&gid=9#top", "abc", "9", false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc?usp=sharing", "abc", nullptr, false, nullptr},
      {"https://docs.google.com/spreadsheets/d/abc#gid=3", "abc", "3", false, nullptr},
      {"https://docs.google.com/spreadsheets/d/e", "e", nullptr, false, nullptr},
      {"http://docs.google.com/spreadsheets/d/abc", "abc", nullptr, false, nullptr},
      {"https://docs.google.com/spreadsheets/d/e/", nullptr, nullptr, false, "That link has no sheet id in it."},
      {"https://docs.google.com/spreadsheets/d/", nullptr, nullptr, false, "That link has no sheet id in it."},
      {"https://docs.google.com/spreadsheets/d/?gid=1", nullptr, nullptr, false, "That link has no sheet id in it."},
      {"https://docs.google.com/spreadsheets/d", nullptr, nullptr, false,
       "That is a Google link, but not to a spreadsheet."},
      {"https://docs.google.com/document/d/abc", nullptr, nullptr, false,
       "That is a Google link, but not to a spreadsheet."},
      {"https://docs.google.com:443/spreadsheets/d/abc", nullptr, nullptr, false,
       "Only docs.google.com links are read here."},
      {"https://u@docs.google.com/spreadsheets/d/abc", nullptr, nullptr, false,
       "Only docs.google.com links are read here."},
      {"https://DOCS.google.com/spreadsheets/d/abc", nullptr, nullptr, false,
       "Only docs.google.com links are read here."},
      {"HTTPS://docs.google.com/spreadsheets/d/abc", nullptr, nullptr, false, "That is not a Google Sheets link."},
      {"docs.google.com/spreadsheets/d/abc", nullptr, nullptr, false, "That is not a Google Sheets link."},
      {"https://docs.google.com", nullptr, nullptr, false, "That link has no sheet in it."},
      {" \t ", nullptr, nullptr, false, "Paste the sheet's link first."},
  };
  for (const auto& c : cases) {
    auto link = parse_google_sheet_link(c.link);
    // Refused rows end here, because the checks further down dereference the link and an error
    // holds none.
    if (!c.id) {
      ASSERT_FALSE(link.has_value()) << c.link;
      EXPECT_EQ(link.error().message, c.error) << c.link;
      continue;
    }
    // The streamed text is evaluated only on failure, so error() is not called on a link that was
    // parsed.
    ASSERT_TRUE(link.has_value()) << c.link << ": " << link.error().message;
    EXPECT_EQ(link->id, c.id) << c.link;
    // The null pointer is turned into nullopt first, since a std::string must not be built from
    // nullptr.
    EXPECT_EQ(link->gid, c.gid ? std::optional<std::string>(c.gid) : std::nullopt) << c.link;
    EXPECT_EQ(link->published, c.published) << c.link;
  }
}

// The tab goes into the CSV address and is left out of the xlsx one, even when the link names a
// tab.
TEST(GoogleSheetLinks, ExportAddressesAreSecureAndCarryTheTabOnlyForCsv) {
  const GoogleSheetLink plain{"abc123", "42", false};
  EXPECT_EQ(google_sheet_export_url(plain, false), "https://docs.google.com/spreadsheets/d/abc123/export?format=csv&gid=42");
  EXPECT_EQ(google_sheet_export_url(plain, true), "https://docs.google.com/spreadsheets/d/abc123/export?format=xlsx");
  // A published sheet has its own path and its own parameter name: "/d/e/<id>/pub?output=" in
  // place of "/d/<id>/export?format=".
  const GoogleSheetLink published{"xyz789", "7", true};
  EXPECT_EQ(google_sheet_export_url(published, false), "https://docs.google.com/spreadsheets/d/e/xyz789/pub?output=csv&gid=7");
  EXPECT_EQ(google_sheet_export_url(published, true), "https://docs.google.com/spreadsheets/d/e/xyz789/pub?output=xlsx");
  // Without a tab the whole "&gid=" part is dropped, not sent empty.
  EXPECT_EQ(google_sheet_export_url({"a", std::nullopt, false}, false),
            "https://docs.google.com/spreadsheets/d/a/export?format=csv");
}

// Exercises the policy by itself; the download tests further down show the same limit with real
// redirects.
TEST(GoogleSheetLinks, RedirectsStayWithinGoogleOverHttpsForFourHops) {
  struct Case {
    const char* target;
    // The number of the hop being decided: 4 is still followed and 5 is not, for the very same
    // address.
    std::size_t requested;
    bool follow;
  };
  // A domain must match whole or after a dot, so "notgoogle.com" and "google.com.example" fail
  // although both contain the name. The bare google.com is followed, but googleusercontent.com
  // needs a subdomain in front. A name in the path counts for nothing.
  const Case cases[] = {
      {"https://google.com/a", 1, true},
      {"https://accounts.google.com/a", 4, true},
      {"https://accounts.google.com/a", 5, false},
      {"https://doc-04.googleusercontent.com/a", 2, true},
      {"https://googleusercontent.com/a", 1, false},
      {"http://accounts.google.com/a", 1, false},
      {"https://notgoogle.com/a", 1, false},
      {"https://google.com.example/a", 1, false},
      {"https://example.com/google.com", 1, false},
  };
  for (const auto& c : cases) {
    auto parts = net::parse_url(c.target);
    // Each target must parse, so that a false verdict comes from the policy and not from a
    // malformed address.
    ASSERT_TRUE(parts) << c.target;
    EXPECT_EQ(google_redirect_policy(*parts, c.requested), c.follow) << c.target << " " << c.requested;
  }
}

// Tells a web page from CSV by the first characters of the body, which matters because a sign-in
// page can arrive with status 200.
TEST(GoogleSheetLinks, HtmlIsToldByItsStartInAnyCase) {
  struct Case {
    std::string body;
    bool html;
  };
  // Leading blanks are skipped, including the no-break space written as C2 A0, but the stray byte
  // FF is not. A tag further down, as in "a,b\n<html>", leaves the body CSV, and a marker cut
  // short is no match.
  const Case cases[] = {
      {" \n <!DOCTYPE HTML><html>", true}, {"<html lang=en>", true}, {"<HtMl>", true},
      {"\xC2\xA0<html>", true},          {"a,b\n<html>", false},   {"", false},
      {"<!doctype htm", false},          {"<htm", false},          {"\xFF<html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_html(c.body), c.html) << c.body;
  // 404 has its own sentence. 200 maps to the sharing advice because a refusal with that status
  // means a page came where a sheet was expected.
  EXPECT_EQ(google_sheet_refusal(404), "No sheet at that link — check the URL.");
  EXPECT_EQ(google_sheet_refusal(200), kRefused);
  EXPECT_EQ(google_sheet_refusal(403), kRefused);
}

// Google on loopback TLS: its documents host is this server, and so is its main domain.
class GoogleDownload : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the server already has its port and certificate
  // file here.
  GoogleDownload() {
    GoogleHosts hosts;
    // The port belongs to the documents host because links are compared with it included; the
    // redirect check uses the main domain without one.
    hosts.docs = "127.0.0.1:" + std::to_string(google.port());
    hosts.main_domain = "127.0.0.1";
    // Lets the client verify the local server's certificate, which it could not do with public
    // authorities alone.
    hosts.ca_file = google.ca_file();
    testing::set_google_hosts(hosts);
    // A local platform is what allows a loopback Google at all.
    ::setenv("TARNWICK_APP_API_URL", "http://127.0.0.1:9", 1);
  }
  ~GoogleDownload() override {
    testing::reset_google_hosts();
    ::unsetenv("TARNWICK_APP_API_URL");
  }

  // Takes what follows "/d/", such as "abc/edit#gid=3", so a test can vary the id, the page and
  // the tab.
  std::string link(const std::string& rest) const { return google.base_url() + "/spreadsheets/d/" + rest; }

  FakePlatform google{FakePlatform::Scheme::https};
};

// The request must carry nothing from the app's session, since it goes to an outside host.
TEST_F(GoogleDownload, FetchesTheTabAnonymouslyAsText) {
  google.on("GET", "/spreadsheets/d/abc/export").reply(200, "a,b\n\xFF").header("Content-Type", "text/csv");
  auto csv = download_google_sheet(link("abc/edit#gid=3"));
  ASSERT_TRUE(csv.has_value()) << csv.error().message;
  // The byte FF is not valid UTF-8 and comes out as U+FFFD, bytes EF BF BD, so a badly encoded
  // sheet still loads.
  EXPECT_EQ(*csv, "a,b\n\xEF\xBF\xBD");
  const auto sent = google.last_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->query, "format=csv&gid=3");
  EXPECT_FALSE(sent->headers.contains("Authorization"));
  EXPECT_FALSE(sent->headers.contains("Cookie"));
  for (const auto& h : sent->headers) EXPECT_FALSE(h.name.starts_with("X-App")) << h.name;

  // An empty sheet is a success. The fallback "?" keeps a failure from passing as the empty text.
  google.on("GET", "/spreadsheets/d/empty/export").reply(200, "");
  EXPECT_EQ(download_google_sheet(link("empty")).value_or("?"), "");
}

TEST_F(GoogleDownload, RefusalsBecomeSentences) {
  google.on("GET", "/spreadsheets/d/missing/export").reply(404, "<html>not here</html>");
  google.on("GET", "/spreadsheets/d/private/export").reply(403);
  google.on("GET", "/spreadsheets/d/login/export").reply(200, " \n<!DOCTYPE HTML><html>sign in</html>");
  // The limit is inclusive: a body of exactly kGoogleSheetMaxBytes is accepted and one more byte
  // is refused.
  google.on("GET", "/spreadsheets/d/exact/export").reply(200, std::string(kGoogleSheetMaxBytes, 'a'));
  google.on("GET", "/spreadsheets/d/over/export").reply(200, std::string(kGoogleSheetMaxBytes + 1, 'a'));
  // Size is judged before status, so this answer gives the size sentence and not the one for 404.
  google.on("GET", "/spreadsheets/d/over404/export").reply(404, std::string(kGoogleSheetMaxBytes + 1, 'a'));
  struct Case {
    const char* rest;
    std::string sentence;
  };
  const Case cases[] = {
      {"missing", "No sheet at that link — check the URL."},
      {"private", kRefused},
      {"login", kRefused},
      {"over", std::string(kSheetTooBig)},
      {"over404", std::string(kSheetTooBig)},
  };
  for (const auto& c : cases) {
    auto answer = download_google_sheet(link(c.rest));
    ASSERT_FALSE(answer.has_value()) << c.rest;
    EXPECT_EQ(answer.error().message, c.sentence) << c.rest;
  }
  auto exact = download_google_sheet(link("exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->size(), kGoogleSheetMaxBytes);
}

TEST_F(GoogleDownload, FollowsFourRedirectsAndReturnsTheFifth) {
  // Four redirects, to h1, h2, h3 and done, with mixed status codes and relative locations that
  // keep the same host and port.
  google.on("GET", "/spreadsheets/d/four/export").reply(302).header("Location", "/h1");
  google.on("GET", "/h1").reply(302).header("Location", "/h2");
  google.on("GET", "/h2").reply(307).header("Location", "/h3");
  google.on("GET", "/h3").reply(301).header("Location", "/done");
  google.on("GET", "/done").reply(200, "x,y");
  EXPECT_EQ(download_google_sheet(link("four")).value_or("?"), "x,y");

  // The same chain with one more hop. The redirect answered by g4 is not followed, so that 302
  // itself becomes the final answer and is worded as a refusal.
  google.on("GET", "/spreadsheets/d/five/export").reply(302).header("Location", "/g1");
  google.on("GET", "/g1").reply(302).header("Location", "/g2");
  google.on("GET", "/g2").reply(302).header("Location", "/g3");
  google.on("GET", "/g3").reply(302).header("Location", "/g4");
  google.on("GET", "/g4").reply(302).header("Location", "/g5");
  google.on("GET", "/g5").reply(200, "never");
  auto five = download_google_sheet(link("five"));
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error().message, kRefused);
  // g4 is the fourth hop and is reached once; g5 would be the fifth and gets no request.
  EXPECT_EQ(google.count("GET", "/g4"), 1u);
  EXPECT_EQ(google.count("GET", "/g5"), 0u);

  // Plain http, even to the same host, is not followed.
  google.on("GET", "/spreadsheets/d/plain/export")
      .reply(302)
      .header("Location", "http://127.0.0.1:" + std::to_string(google.port()) + "/done");
  // Forgets the earlier chains so that the count below covers this download alone.
  google.clear_requests();
  auto plain = download_google_sheet(link("plain"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, kRefused);
  EXPECT_EQ(google.requests().size(), 1u);
}

}  // namespace
}  // namespace vantrel::features::files
