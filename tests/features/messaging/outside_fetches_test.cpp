/*
 * Has the document text and image preview commands fetch from a local https server and checks what
 * they accept, how much they read and where they let a redirect lead. SetUp gives the outside
 * client its certificate file, host mappings and time limit before a test fetches anything, and
 * TearDown resets them. Document text is bound to a few named store hosts, while image previews
 * take other https hosts and are judged by scheme, address, type and size. Failures come back as
 * sentences, so the tests compare those and then count the requests that reached the server.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "core/json/write.hpp"
#include "messaging_fixture.hpp"
#include "net/outside_fetch.hpp"

namespace vantrel::features::messaging::testing {
namespace {

using namespace std::chrono_literals;

// The document store and the image hosts are one https fake on loopback, reached by name through the
// test client's own resolver and certificate; the platform itself is on loopback too, which is what
// allows a loopback target at all.
class OutsideFetches : public MessagingTest {
 protected:
  void SetUp() override {
    net::testing::OutsideFetchSeams seams;
    seams.client.ca_file = store.ca_file();
    // Each entry reads host:port:address and sends the name to loopback. The port is the fake's
    // own, which is why at() writes it into every URL. example.com is mapped too, so that its
    // refusals are due to the rules and not to a failed lookup.
    for (const char* host : {"storage.googleapis.com", "drive.google.com", "doc.googleusercontent.com", "example.com"})
      seams.resolve.push_back(std::string(host) + ":" + std::to_string(store.port()) + ":127.0.0.1");
    seams.time_limit = time_limit;
    net::testing::set_outside_fetch_seams(seams);
  }
  void TearDown() override { net::testing::reset_outside_fetch_seams(); }

  std::string at(const char* host, const char* path) const {
    return "https://" + std::string(host) + ":" + std::to_string(store.port()) + path;
  }
  std::string store_link(const char* path) const { return at("storage.googleapis.com", path); }
  Answer fetch(const char* command, const std::string& url) {
    return call(command, json::write(Json{{"url", url}}));
  }

  // SetUp copies this into the seams, so it has to be set by a constructor; a value assigned in a
  // test body would come too late.
  std::optional<std::chrono::milliseconds> time_limit;
  FakePlatform store{FakePlatform::Scheme::https};
};

TEST_F(OutsideFetches, TheDocumentLinkIsCheckedBeforeAnyRequest) {
  struct Case {
    std::string link;
    const char* failure;
  };
  // The link with credentials names an accepted host, so the credentials alone refuse it. The bare
  // googleusercontent.com is refused although doc.googleusercontent.com is followed in the
  // redirect test below.
  const Case cases[] = {
      {"http://storage.googleapis.com/b/o", "Extracted text is only read over https."},
      {"https://u:p@storage.googleapis.com/b/o", "That link carries credentials, so it is not one of ours."},
      {"https://example.com/b/o", "example.com is not where document text is stored."},
      {"https://googleusercontent.com/b/o", "googleusercontent.com is not where document text is stored."},
      {"https://127.0.0.1/b/o", "127.0.0.1 is not where document text is stored."},
      {"not a link", "That link is not a URL."},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch("fetch_extracted_text", c.link).json, sentence(c.failure)) << c.link;
  EXPECT_TRUE(store.requests().empty());
}

TEST_F(OutsideFetches, ExtractedTextIsReadUpToItsCap) {
  // 8'388'608 bytes is 8 * 1024 * 1024. A body of exactly that size is still read, and one byte
  // more is refused.
  const std::string exact(8'388'608, 'a');
  store.on("GET", "/exact").reply(200, exact).header("Content-Type", "text/plain");
  // Blanks and a newline around the link and capitals in the host are tolerated here, unlike in
  // the image command.
  const Answer whole = fetch("fetch_extracted_text", "  " + at("STORAGE.googleapis.com", "/exact") + " \n");
  EXPECT_TRUE(whole.ok);
  // The two extra bytes are the JSON quotes; the letter a needs no escaping.
  EXPECT_EQ(whole.json.size(), exact.size() + 2);

  store.on("GET", "/over").reply(200, exact + "a");
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/over")).json,
            sentence("That extraction is too large to open here."));

  // An endless body is stopped at the cap, not read to its end.
  auto endless = std::make_shared<vantrel::testing::FakeStream>();
  for (int i = 0; i < 64; ++i) endless->push(std::string(1 << 20, 'b'));
  endless->finish();
  store.on("GET", "/endless").stream(200, endless);
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/endless")).json,
            sentence("That extraction is too large to open here."));
  // Eight of the 64 chunks of 1 MiB fill the cap. The bound is looser than that because the
  // connection may have buffered more by the time reading stops.
  EXPECT_LT(endless->written(), 40u);

  // Bytes that are not valid UTF-8 become U+FFFD, written ef bf bd: one each for ff and c0, and a
  // single one for the cut-off pair e2 82 at the end. The literals are split before b because b is
  // a hex digit and would be read into the escape.
  store.on("GET", "/broken").reply(200, "a\xff\xc0" "b\xe2\x82");
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/broken")).json, "\"a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd\"");
}

TEST_F(OutsideFetches, TheStoresStatusAndRedirects) {
  struct Case {
    int status;
    const char* failure;
  };
  // 401 and 403 share a sentence and 404 has its own; 410 shows the fallback, which names the
  // number.
  const Case statuses[] = {
      {403, "The document store refused the read — the link may have expired."},
      {401, "The document store refused the read — the link may have expired."},
      {404, "There is no extracted text at that link yet."},
      {410, "The document store answered 410."},
  };
  for (const auto& c : statuses) {
    store.on("GET", "/doc").reply(c.status, "no");
    EXPECT_EQ(fetch("fetch_extracted_text", store_link("/doc")).json, sentence(c.failure)) << c.status;
  }

  // Four redirects between store hosts are followed; the fifth is not.
  const char* chain[] = {"/r1", "/r2", "/r3", "/r4", "/r5", "/r6"};
  // hosts[i] is where redirect i points, so /r1 leads to /r2 on drive.google.com and /r5 leads to
  // /r6 on storage.googleapis.com.
  const char* hosts[] = {"drive.google.com", "doc.googleusercontent.com", "storage.googleapis.com",
                         "drive.google.com", "storage.googleapis.com"};
  for (int i = 0; i < 5; ++i) store.on("GET", chain[i]).reply(302).header("Location", at(hosts[i], chain[i + 1]));
  store.on("GET", "/r6").reply(200, "text");
  // Going from /r1 to /r5 uses up the four redirects, so the 302 from /r5 becomes the final answer
  // and /r6 is not asked for.
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/r1")).json, sentence("The document store answered 302."));
  EXPECT_EQ(store.count("GET", "/r5"), 1u);
  EXPECT_EQ(store.count("GET", "/r6"), 0u);
  store.clear_requests();
  // Starting one step later leaves exactly four redirects, /r2 to /r6, and the text is read.
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/r2")).json, "\"text\"");

  // A target off the store's hosts, or off https, is not followed.
  store.on("GET", "/away").reply(307).header("Location", at("example.com", "/r6"));
  // Host, port and path are all acceptable, so the http scheme is the one reason not to follow.
  store.on("GET", "/plain").reply(301).header("Location", "http://storage.googleapis.com:" + std::to_string(store.port()) + "/r6");
  store.clear_requests();
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/away")).json, sentence("The document store answered 307."));
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/plain")).json, sentence("The document store answered 301."));
  EXPECT_EQ(store.count("GET", "/r6"), 0u);
}

TEST_F(OutsideFetches, ImagePreviewsBecomeDataUrls) {
  const std::string local = at("127.0.0.1", "/img");
  for (const std::string& refused : {std::string("HTTPS://127.0.0.1/img"), " " + local, std::string("http://127.0.0.1/img")})
    EXPECT_EQ(fetch("fetch_image_preview", refused).json, sentence("Only https images can be previewed.")) << refused;

  struct Case {
    const char* content_type;
    std::string body;
    const char* result;
  };
  // The type is cut at the semicolon and compared by exact case, so "Image/PNG" fails and
  // ";image/png" leaves an empty type. "abc" encodes to YWJj, and an empty body still gives a data
  // URL with nothing after the comma.
  const Case cases[] = {
      {"image/jpeg; charset=binary", "abc", R"("data:image/jpeg;base64,YWJj")"},
      {"image/png", "", R"("data:image/png;base64,")"},
      {"Image/PNG", "abc", R"("That URL is not an image.")"},
      {"text/html", "abc", R"("That URL is not an image.")"},
      {";image/png", "abc", R"("That URL is not an image.")"},
  };
  for (const auto& c : cases) {
    store.on("GET", "/img").reply(200, c.body).header("Content-Type", c.content_type);
    EXPECT_EQ(fetch("fetch_image_preview", local).json, c.result) << c.content_type;
  }
  // The type is a valid image, so the status alone causes the failure.
  store.on("GET", "/img").reply(404, "abc").header("Content-Type", "image/png");
  EXPECT_EQ(fetch("fetch_image_preview", local).json, sentence("That image URL did not answer."));

  // 5 * 1024 * 1024 bytes, the largest image accepted; one more byte gives the 5MB sentence.
  const std::string exact(5'242'880, 'x');
  store.on("GET", "/img").reply(200, exact).header("Content-Type", "image/gif");
  const Answer whole = fetch("fetch_image_preview", local);
  EXPECT_TRUE(whole.json.starts_with(R"("data:image/gif;base64,eHh4)"));
  // Base64 writes 4 characters for every 3 bytes, rounded up: (5'242'880 + 2) / 3 is 1'747'627
  // groups, or 6'990'508 characters. The leading 2 is for the JSON quotes.
  EXPECT_EQ(whole.json.size(), 2 + std::string("data:image/gif;base64,").size() + (exact.size() + 2) / 3 * 4);
  store.on("GET", "/img").reply(200, exact + "x").header("Content-Type", "image/gif");
  EXPECT_EQ(fetch("fetch_image_preview", local).json, sentence("That image is over 5MB."));
}

TEST_F(OutsideFetches, ImageRedirectsStayOnPublicHttps) {
  const std::string local = at("127.0.0.1", "/start");
  store.on("GET", "/ok").reply(200, "abc").header("Content-Type", "image/png");
  // A relative Location is resolved against the URL that sent it.
  store.on("GET", "/start").reply(302).header("Location", "/ok");
  EXPECT_EQ(fetch("fetch_image_preview", local).json, R"("data:image/png;base64,YWJj")");
  // Each target breaks a rule: plain http to a public address, two private IPv4 ranges, a unique
  // local IPv6 address, and a scheme other than https on the otherwise permitted loopback address.
  for (const char* target : {"http://93.184.216.34/x", "https://10.1.2.3/x", "https://192.168.0.9/x",
                             "https://[fd00::1]/x", "ftp://127.0.0.1/x"}) {
    store.on("GET", "/start").reply(302).header("Location", target);
    EXPECT_EQ(fetch("fetch_image_preview", local).json, sentence("Could not reach that image.")) << target;
  }
  // Eleven redirects in a row reach nothing.
  store.on("GET", "/start").reply(302).header("Location", "/start");
  store.clear_requests();
  EXPECT_EQ(fetch("fetch_image_preview", local).json, sentence("Could not reach that image."));
  // The first request and ten followed redirects make eleven; the eleventh redirect is not
  // followed.
  EXPECT_EQ(store.count("GET", "/start"), 11u);
}

TEST_F(OutsideFetches, ANameIsJudgedByTheAddressItConnectsTo) {
  store.on("GET", "/img").reply(200, "abc").header("Content-Type", "image/png");
  EXPECT_EQ(fetch("fetch_image_preview", at("example.com", "/img")).json, R"("data:image/png;base64,YWJj")");
  // With the platform elsewhere there is no loopback exception: the same name, resolved to loopback,
  // is refused on the connection.
  ::setenv("TARNWICK_APP_API_URL", "https://app.example.test", 1);
  store.clear_requests();
  EXPECT_EQ(fetch("fetch_image_preview", at("example.com", "/img")).json, sentence("Could not reach that image."));
  // The sentence starts at position 1, after the opening JSON quote. Only its beginning is
  // compared, since a reason follows it.
  EXPECT_EQ(fetch("fetch_extracted_text", store_link("/img")).json.find("Could not reach the document store: "), 1u);
  // The refusal comes before a request is sent, so the store sees nothing. The variable is then
  // put back because this fixture's TearDown does not restore it.
  EXPECT_TRUE(store.requests().empty());
  ::setenv("TARNWICK_APP_API_URL", fake.base_url().c_str(), 1);
}

class SlowOutsideFetches : public OutsideFetches {
 protected:
  // GoogleTest constructs the fixture before calling SetUp, so the limit is in place when SetUp
  // copies it into the seams.
  SlowOutsideFetches() { time_limit = 300ms; }
};

TEST_F(SlowOutsideFetches, AHostThatNeverAnswersRunsOutOfTime) {
  // The delayed reply is a valid image, so the 300 ms limit running out is what makes the fetch
  // fail.
  store.on("GET", "/img").reply(200, "abc").header("Content-Type", "image/png").delay(30s);
  EXPECT_EQ(fetch("fetch_image_preview", at("127.0.0.1", "/img")).json, sentence("Could not reach that image."));
}

}  // namespace
}  // namespace vantrel::features::messaging::testing
