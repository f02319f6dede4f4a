/*
 * Tests the in-memory store of e-mail previews, from the check of the calling window to the
 * response it serves. A create looks up the caller's page address, checks it, and returns an id
 * with its address; a request for that address is answered while the preview is live and the same
 * window asks. Time comes from a clock the test moves, so expiry needs no waiting. The last tests
 * cover the caller check, the response headers and the commands on their own, the commands sharing
 * one store with the test.
 */
#include "features/email_preview/preview_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "features/email_preview/commands.hpp"
#include "support/invoke.hpp"

namespace vantrel::features::email_preview {
namespace {

using std::chrono::seconds;

constexpr const char* kMainPage = "vantrel://localhost/index.html";

// A store with a clock the test moves and pages the test names per window.
struct Fixture {
  // The store's clock and page lookup hold a pointer to this fixture and read now and pages at
  // each call, so a test can change either after construction. A copied or moved fixture would
  // still point at the old one.
  Instant now{};
  // std::less<> lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> pages{
      {"main", kMainPage}, {"page-home", kMainPage}, {"page-deals", kMainPage}};
  PreviewStore store{[this] { return now; }};
  Fixture() {
    store.set_page_lookup([this](std::string_view label) -> std::optional<std::string> {
      auto it = pages.find(label);
      if (it == pages.end()) return std::nullopt;
      return it->second;
    });
  }
  // A failed create is recorded as a test failure and gives an empty id, so the test goes on
  // without reading a missing handle.
  std::string create(std::string_view label, std::string html = "<p>hi</p>", bool remote = false) {
    auto handle = store.create(label, std::move(html), remote);
    EXPECT_TRUE(handle) << handle.error().message;
    return handle ? handle->id : std::string();
  }
  platform::SchemeResponse get(std::string_view window, std::string uri, std::string method = "GET") {
    platform::SchemeRequest request;
    request.uri = uri;
    const auto after = uri.find("://");
    const auto slash = uri.find('/', after + 3);
    request.path =
        slash == std::string::npos ? "" : uri.substr(slash, uri.find_first_of("?#", slash) - slash);
    request.method = method;
    request.window = std::string(window);
    return store.serve(request);
  }
};

TEST(PreviewStore, HoldsExactlyOneMebibyteAndRefusesOneByteMore) {
  Fixture f;
  // The limit counts bytes and is inclusive; the refused create leaves the first preview as the
  // one held.
  EXPECT_TRUE(f.store.create("main", std::string(kMaxHtmlBytes, 'a'), false));
  auto refused = f.store.create("main", std::string(kMaxHtmlBytes + 1, 'a'), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Email preview exceeds 1 MiB");
  EXPECT_EQ(f.store.size(), 1u);
}

TEST(PreviewStore, HandleIsSixtyFourHexDigitsAndItsAddress) {
  Fixture f;
  auto handle = f.store.create("main", "<p>x</p>", false);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->id.size(), 64u);
  // Lower-case digits matter, since the upper-case form of an id is not served.
  EXPECT_EQ(handle->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(handle->url, "email-preview://localhost/" + handle->id);
  EXPECT_EQ(records::to_text(*handle), R"({"id":")" + handle->id + R"(","url":")" + handle->url + R"("})");
}

TEST(PreviewStore, ServesOnlyToItsOwnWindowAndNeverLetsAnotherRevoke) {
  Fixture f;
  const std::string id = f.create("page-home", "<b>mine</b>");
  const std::string url = "email-preview://localhost/" + id;
  auto first = f.get("page-home", url);
  // The same preview answers under both address forms, and reading it does not use it up.
  auto again = f.get("page-home", "http://email-preview.localhost/" + id);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "<b>mine</b>");
  EXPECT_EQ(again.body, "<b>mine</b>");
  // A different window gets the same 404 as for an id that does not exist, so the status does not
  // tell it that the preview is there.
  EXPECT_EQ(f.get("main", url).status, 404);
  EXPECT_TRUE(f.store.revoke("main", id));  // succeeds, removes nothing
  EXPECT_EQ(f.get("page-home", url).status, 200);
  EXPECT_TRUE(f.store.revoke("main", "no-such-id"));
  EXPECT_TRUE(f.store.revoke("page-home", id));
  EXPECT_EQ(f.get("page-home", url).status, 404);
}

TEST(PreviewStore, RefusesMalformedRequests) {
  Fixture f;
  const std::string id = f.create("main");
  std::string upper = id;
  // toupper is defined for unsigned char values and EOF, hence the cast before the call.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The address has to match exactly: a trailing slash, a bare question mark, another host or a
  // missing id is enough for a 404.
  const std::string cases[] = {
      "email-preview://localhost/" + upper,    "email-preview://localhost/" + id + "/",
      "email-preview://localhost/" + id + "?", "email-preview://localhost/" + id + "?a=1",
      "email-preview://elsewhere/" + id,       "email-preview://localhost/",
  };
  for (const auto& uri : cases) EXPECT_EQ(f.get("main", uri).status, 404) << uri;
  EXPECT_EQ(f.get("main", "email-preview://localhost/" + id, "HEAD").status, 404);
  EXPECT_EQ(f.get("main", "email-preview://localhost/" + id, "POST").status, 404);
  EXPECT_EQ(f.get("", "email-preview://localhost/" + id).status, 404);
  // The preview is still there, so the 404 answers above came from the form of the requests.
  EXPECT_EQ(f.get("main", "email-preview://localhost/" + id).status, 200);
}

TEST(PreviewStore, ExpiresAfterFiveMinutes) {
  Fixture f;
  const std::string id = f.create("main");
  // A preview lives for less than 300 seconds: at 299 it is served, at 300 it is gone and no
  // longer counted.
  f.now += seconds(299);
  EXPECT_EQ(f.get("main", "email-preview://localhost/" + id).status, 200);
  f.now += seconds(1);
  EXPECT_EQ(f.get("main", "email-preview://localhost/" + id).status, 404);
  EXPECT_EQ(f.store.size(), 0u);
}

TEST(PreviewStore, LimitsPerWindowAndInAllCountOnlyLivePreviews) {
  Fixture f;
  // Eight live previews are the limit for one window.
  for (int i = 0; i < 8; ++i) f.create("main");
  auto ninth = f.store.create("main", "x", false);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().message, "Too many email previews; close an existing preview");
  EXPECT_TRUE(f.store.create("page-home", "x", false));  // another window still may
  f.now += seconds(300);                                 // the eight expire
  EXPECT_TRUE(f.store.create("main", "x", false));

  Fixture full;
  const char* labels[] = {"main", "page-home", "page-deals", "page-tasks"};
  for (const char* label : labels) full.pages[label] = kMainPage;
  // Four windows with eight previews each make 32, the limit for the whole store.
  for (const char* label : labels)
    for (int i = 0; i < 8; ++i) full.create(label);
  // The new window needs a page address, or its create would fail as an unknown caller before the
  // total limit came into play. It holds no previews itself, so the refusal comes from the total.
  full.pages["page-offers"] = kMainPage;
  EXPECT_FALSE(full.store.create("page-offers", "x", false));
}

TEST(PreviewStore, PurgeDropsTheDestroyedWindowsPreviewsAndExpiredOnes) {
  Fixture f;
  f.create("main");
  // The previews are made at 0 and 200 seconds, so at 300 the first has reached its age limit and
  // the page-home one is 100 seconds old.
  f.now += seconds(200);
  const std::string home = f.create("page-home");
  f.create("page-deals");
  // With a label, purge drops that window's previews at once, whatever their age.
  f.store.purge("page-deals");
  EXPECT_EQ(f.store.size(), 2u);
  f.now += seconds(100);  // main's preview expires, page-home's lives
  f.store.purge();
  EXPECT_EQ(f.store.size(), 1u);
  EXPECT_EQ(f.get("page-home", "email-preview://localhost/" + home).status, 200);
}

TEST(PreviewStore, IdentifierFailureAndUnknownCaller) {
  Instant now{};
  // The second argument fills the identifier's bytes; returning false stands for a random source
  // that fails. No page lookup is set yet, and the caller error comes first, so the caller is
  // checked before the identifier matters.
  PreviewStore store([&] { return now; }, [](std::span<uint8_t>) { return false; });
  auto unknown = store.create("main", "x", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown preview caller");
  store.set_page_lookup([](std::string_view) { return std::optional<std::string>(kMainPage); });
  auto no_id = store.create("main", "x", false);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "Preview identifier unavailable");
}

TEST(PreviewCaller, AcceptsOnlyTheApplicationsOwnPageWindows) {
  struct Case {
    const char* label;
    const char* window;
    const char* url;
    bool accepted;
  };
  // Label and window must be equal and the page must be the application's own. A board label is
  // checked against the address fragment, which needs window=board and a nonempty id; the first id
  // counts when there are two. The id is form-decoded and lower-cased, and other characters become
  // hyphens: "Ab_1" gives "ab-1", and "Caf%C3%A9+x" gives "caf--x", one hyphen for the accented
  // letter and one for the space. The emoji gives two hyphens, as it takes two UTF-16 units.
  const Case cases[] = {
      {"main", "main", "vantrel://localhost/index.html", true},
      {"page-home", "page-home", "https://vantrel.localhost/index.html", true},
      {"page-home", "page-home", "http://localhost/index.html", false},
      {"page-home", "main", "vantrel://localhost/index.html", false},
      {"page-nope", "page-nope", "vantrel://localhost/index.html", false},
      {"main", "main", "vantrel://elsewhere/index.html", false},
      {"main", "main", "email-preview://localhost/abc", false},
      {"board-ab-1", "board-ab-1", "vantrel://localhost/index.html#window=board&id=Ab_1", true},
      {"board-ab-1", "board-ab-1", "vantrel://localhost/index.html#window=board&id=ab1", false},
      {"board-ab-1", "board-ab-1", "vantrel://localhost/index.html#id=Ab_1", false},
      {"board-", "board-", "vantrel://localhost/index.html#window=board&id=", false},
      {"board-caf--x", "board-caf--x", "vantrel://localhost/index.html#window=board&id=Caf%C3%A9+x", true},
      {"board-caf--x", "board-caf--x", "vantrel://localhost/index.html#window=board&id=CAF%F0%9F%98%80X",
       true},
      {"board-caf-x", "board-caf-x", "vantrel://localhost/index.html#window=board&id=Caf%C3%A9x", true},
      {"board-cafex", "board-cafex", "vantrel://localhost/index.html#id=1&window=board&id=CafEx", false},
      {"board-1", "board-1", "vantrel://localhost/index.html#id=1&window=board&id=CafEx", true},
  };
  for (const auto& c : cases) {
    auto caller = preview_caller(c.label, c.window, std::string(c.url));
    EXPECT_EQ(caller.has_value(), c.accepted) << c.label << " " << c.url;
    if (!caller) {
      EXPECT_EQ(caller.error().message, "Email previews require a supported app webview");
    }
  }
  // A missing address is told apart from an unsupported one, even for the main window.
  EXPECT_EQ(preview_caller("main", "main", std::nullopt).error().message, "Unknown preview caller");
}

TEST(PreviewResponse, PolicyDiffersOnlyInImageSources) {
  auto off = preview_response(200, "x", false);
  auto on = preview_response(200, "x", true);
  const std::string policy =
      "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; connect-src 'none'; "
      "font-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; sandbox";
  // The headers are checked by position, so a change in their order fails here too.
  ASSERT_EQ(off.headers.size(), 5u);
  EXPECT_EQ(off.headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"}));
  EXPECT_EQ(off.headers[1].second, policy);
  std::string with_https = policy;
  // "img-src data:" is 13 characters long. Allowing remote images adds https to that one
  // directive; scripts, frames, forms and connections stay blocked.
  with_https.replace(with_https.find("img-src data:"), 13, "img-src data: https:");
  EXPECT_EQ(on.headers[1].second, with_https);
  EXPECT_EQ(off.headers[2].second, "no-store");
  EXPECT_EQ(off.headers[3].second, "no-referrer");
  EXPECT_EQ(off.headers[4].second, "nosniff");
}

TEST(PreviewCommands, ThroughTheDispatcher) {
  Fixture f;
  shell::CommandTable table;
  register_commands(table);
  shell::App app;
  // The commands work on this same store, so its size shows what they did.
  app.manage(f.store);
  auto created = vantrel::testing::invoke(table, app, "create_email_preview",
                                          R"({"html":"<p>x</p>","remoteImages":true})");
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_EQ(f.store.size(), 1u);
  // remoteImages has no default; leaving it out fails the command.
  auto missing = vantrel::testing::invoke(table, app, "create_email_preview", R"({"html":"<p>x</p>"})");
  EXPECT_FALSE(missing.ok);
  // The lookup knows this window and gives it the application's address, so it is the label that
  // gets refused.
  f.pages["page-x"] = kMainPage;
  auto foreign = vantrel::testing::invoke(table, app, "create_email_preview",
                                          R"({"html":"x","remoteImages":false})", "page-x");
  EXPECT_EQ(foreign.json, "\"Email previews require a supported app webview\"");
  // The JSON opens with seven characters, {"id":", and the 64 digits of the id follow.
  const std::string id = created.json.substr(7, 64);
  auto revoked = vantrel::testing::invoke(table, app, "revoke_email_preview", R"({"id":")" + id + R"("})");
  EXPECT_TRUE(revoked.ok);
  EXPECT_EQ(revoked.json, "null");
  EXPECT_EQ(f.store.size(), 0u);
}

}  // namespace
}  // namespace vantrel::features::email_preview
