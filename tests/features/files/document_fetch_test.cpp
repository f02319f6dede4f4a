/*
 * Tests fetching a document's bytes for preview, and the rules for links to extracted text. The
 * fetch tests call the command and compare its whole JSON answer, while a second fake platform on
 * TLS plays the document store and records what reached it. The link tests call the check and the
 * redirect rule directly, without any network. The two sets of rules differ: the fetch takes the
 * scheme as spelled, while the text links are trimmed, compared without regard to case and held to
 * a list of hosts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "features/files/commands.hpp"
#include "features/files/document_fetch.hpp"
#include "features/files/google_hosts.hpp"
#include "net/url_parts.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::files {
namespace {

using vantrel::testing::FakePlatform;
using vantrel::testing::FakeStream;

// A document store on loopback TLS; the app service (the area's fake) is on loopback too, which is what
// lets a loopback document link through.
class DocumentFetch : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // Members are built before this body runs, so the store already has its certificate file. The
  // fetch needs that file to verify the store's TLS certificate.
  DocumentFetch() {
    GoogleHosts hosts;
    hosts.ca_file = store.ca_file();
    testing::set_google_hosts(hosts);
  }
  // The hosts setting lives outside the fixture and would otherwise carry over into later tests.
  ~DocumentFetch() override { testing::reset_google_hosts(); }

  std::string link(const std::string& path) const { return store.base_url() + path; }
  vantrel::testing::Answer fetch(const std::string& url) {
    return call("fetch_document_bytes", json::write(Json{{"url", url}}));
  }
  // A failed command answers with a JSON string, so the expected sentence is quoted and escaped
  // the same way.
  static std::string quoted(const std::string& sentence) { return json::write(Json(sentence)); }

  FakePlatform store{FakePlatform::Scheme::https};
};

TEST_F(DocumentFetch, ReturnsTheMediaTypeAndTheBytesInBase64) {
  // The spaces around the type and the charset parameter are dropped from the reported type.
  store.on("GET", "/doc").reply(200, "hello").header("Content-Type", " text/plain ; charset=utf-8");
  const auto answer = fetch(link("/doc"));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"mime":"text/plain","base64":"aGVsbG8="})");
  const auto sent = store.last_request();
  ASSERT_TRUE(sent);
  // The document store is a different host from the app service, so neither the session's
  // authorization nor the X-App headers may reach it.
  EXPECT_FALSE(sent->headers.contains("Authorization"));
  for (const auto& h : sent->headers) EXPECT_FALSE(h.name.starts_with("X-App")) << h.name;

  // A media type with a non-ASCII character is reported as empty, and the bytes still come back.
  store.on("GET", "/odd").reply(200, "x").header("Content-Type", "text/pl\xC3\xA9in");
  EXPECT_EQ(fetch(link("/odd")).json, R"({"mime":"","base64":"eA=="})");
}

TEST_F(DocumentFetch, FailsWithTheSentenceOfEachCase) {
  store.on("GET", "/gone").reply(403);
  // 599 has no standard reason phrase, so the sentence carries a placeholder in its place.
  store.on("GET", "/teapot").reply(599);
  store.on("GET", "/empty").reply(200, "");
  store.on("GET", "/to-http").reply(302).header("Location", "http://127.0.0.1:" + std::to_string(store.port()) + "/x");
  store.on("GET", "/loop").reply(302).header("Location", "/loop");
  struct Case {
    std::string url;
    const char* sentence;
  };
  const Case cases[] = {
      {"HTTPS://" + link("/gone").substr(8), "Only https documents can be fetched."},
      {" " + link("/gone"), "Only https documents can be fetched."},
      {"https:/", "Only https documents can be fetched."},
      {link("/gone"), "The document store answered 403 Forbidden — the link may have expired; reopen the thread."},
      {link("/teapot"),
       "The document store answered 599 <unknown status code> — the link may have expired; reopen the thread."},
      {link("/empty"), "The document came back empty — the link may have expired."},
      {link("/to-http"), "The document could not be fetched: only https addresses are fetched"},
      {link("/loop"), "The document could not be fetched: the link redirected too many times"},
  };
  for (const auto& c : cases) {
    const auto answer = fetch(c.url);
    EXPECT_FALSE(answer.ok) << c.url;
    EXPECT_EQ(answer.json, quoted(c.sentence)) << c.url;
  }
  // The first request and ten followed redirects make 11; the next redirect ends the fetch.
  EXPECT_EQ(store.count("GET", "/loop"), 11u);
  // The plain http target is refused before a request goes out, although the fake would have
  // recorded one.
  EXPECT_EQ(store.count("GET", "/x"), 0u);
}

TEST_F(DocumentFetch, ALoopbackLinkIsRefusedWhenThePlatformIsNotLocal) {
  ::setenv("TARNWICK_APP_API_URL", "https://api.example.test", 1);
  store.on("GET", "/doc").reply(200, "hello");
  // The platform address is now a public name, so the loopback link fails before the store sees a
  // request. The variable is set back right after the call, ahead of the expectations, so a
  // failing check cannot leave it changed.
  const auto answer = fetch(link("/doc"));
  ::setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with(R"("The document could not be fetched: )")) << answer.json;
  EXPECT_TRUE(store.requests().empty());
}

TEST_F(DocumentFetch, TheCapHoldsWhetherTheLengthIsDeclaredOrNot) {
  const std::string exact(kDocumentMaxBytes, 'a');
  store.on("GET", "/exact").reply(200, exact).header("Content-Type", "application/pdf");
  const auto answer = fetch(link("/exact"));
  ASSERT_TRUE(answer.ok);
  // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both long strings when
  // they differ.
  EXPECT_TRUE(answer.json == R"({"mime":"application/pdf","base64":")" + encode_base64(exact) + "\"}");

  // One byte over the cap is refused; the cap itself is still accepted.
  store.on("GET", "/over").reply(200, std::string(kDocumentMaxBytes + 1, 'a'));
  EXPECT_EQ(fetch(link("/over")).json, quoted("The file is too large to preview here — open it in the CRM."));

  // 64 MiB in 1 MiB pieces, with no length given: reading stops once the cap is passed.
  auto endless = std::make_shared<FakeStream>();
  store.on("GET", "/stream").stream(200, endless);
  for (int i = 0; i < 64; ++i) endless->push(std::string(1 << 20, 'b'));
  endless->finish();
  EXPECT_EQ(fetch(link("/stream")).json, quoted("The file is too large to preview here — open it in the CRM."));
  // Fewer than 64 pieces written means that the fetch gave up partway and did not read the whole
  // body before measuring it.
  EXPECT_LT(endless->written(), 64u);
}

TEST(ExtractedTextLinks, AreHttpsLinksWithoutCredentialsOnADocumentTextHost) {
  struct Case {
    const char* link;
    const char* sentence;  // nullptr: accepted
  };
  // Surrounding blanks, upper case and a port are accepted. Subdomains pass for
  // storage.googleapis.com but not for drive.google.com, and googleusercontent.com passes with a
  // subdomain but not bare. The host decides, so a known name in the path of another host does not
  // help. A user name or a password alone already counts as credentials.
  const Case cases[] = {
      {"https://storage.googleapis.com/b/o.txt", nullptr},
      {"  HTTPS://storage.googleapis.com/b/o.txt \n", nullptr},
      {"https://STORAGE.googleapis.com/b", nullptr},
      {"https://eu.storage.googleapis.com/b", nullptr},
      {"https://storage.cloud.google.com/b", nullptr},
      {"https://drive.google.com/file", nullptr},
      {"https://doc-0a.googleusercontent.com:8443/x", nullptr},
      {"http://storage.googleapis.com/b", "Extracted text is only read over https."},
      {"https://user@storage.googleapis.com/b", "That link carries credentials, so it is not one of ours."},
      {"https://:pw@storage.googleapis.com/b", "That link carries credentials, so it is not one of ours."},
      {"https://example.com/b", "example.com is not where document text is stored."},
      {"https://x.drive.google.com/b", "x.drive.google.com is not where document text is stored."},
      {"https://googleusercontent.com/b", "googleusercontent.com is not where document text is stored."},
      {"https://evil.com/storage.googleapis.com", "evil.com is not where document text is stored."},
      {"", "That link is not a URL."},
      {"storage.googleapis.com/b", "That link is not a URL."},
  };
  for (const auto& c : cases) {
    auto checked = check_extracted_text_url(c.link);
    if (!c.sentence) {
      // gtest evaluates the streamed message when the check fails, so error() is not read on an
      // accepted link.
      EXPECT_TRUE(checked.has_value()) << c.link << ": " << checked.error().message;
    } else {
      // ASSERT stops the test here, because error() below may be read just when the check has
      // failed.
      ASSERT_FALSE(checked.has_value()) << c.link;
      EXPECT_EQ(checked.error().message, c.sentence) << c.link;
    }
  }
}

TEST(ExtractedTextLinks, RedirectsStayOnDocumentTextHostsOverHttpsForFourHops) {
  struct Case {
    const char* target;
    std::size_t requested;
    bool follow;
  };
  // The count is inclusive: with 4 requested the redirect is followed, with 5 it is not. Scheme
  // and host are judged as for a first link, so plain http and the bare googleusercontent.com are
  // refused even on the first hop.
  const Case cases[] = {
      {"https://storage.googleapis.com/a", 1, true},
      {"https://storage.googleapis.com/a", 4, true},
      {"https://storage.googleapis.com/a", 5, false},
      {"http://storage.googleapis.com/a", 1, false},
      {"https://example.com/a", 1, false},
      {"https://googleusercontent.com/a", 1, false},
      {"https://a.googleusercontent.com/a", 2, true},
  };
  for (const auto& c : cases) {
    auto parts = net::parse_url(c.target);
    ASSERT_TRUE(parts) << c.target;
    EXPECT_EQ(document_text_redirect_rule(*parts, c.requested), c.follow) << c.target << " " << c.requested;
  }
}

}  // namespace
}  // namespace vantrel::features::files
