/*
 * Checks the Zoom dialer window: the address built from the web app origin and a typed number, the
 * single window it opens or reuses, the pages that window may go to, and the sign-in window it may
 * open in turn. The window tests take the origin from an environment variable set for each test,
 * call the open command and then read the windows' state and events from the headless host. The
 * address rules are also tested on their own, without an app. No test here signs in, so opening
 * the dialer does not depend on it.
 */
#include "features/phone/zoom_window.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/json/reader.hpp"
#include "phone_fixture.hpp"
#include "shell/screen_capture.hpp"

namespace vantrel::features::phone::testing {
namespace {

// What `+1 (555) 123-4567` becomes: spaces, brackets and hyphen are dropped and the plus is
// encoded as %2B. It also serves as the old number's page, refused once another number is loaded.
constexpr const char* kDialer = "https://app.example.com/zoom-phone?number=%2B15551234567";

class ZoomWindow : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    ::setenv("TARNWICK_WEBAPP_URL", "https://app.example.com/", 1);
  }
  void TearDown() override {
    ::unsetenv("TARNWICK_WEBAPP_URL");
    PhoneTest::TearDown();
  }
  // The number goes through the JSON writer, so a newline or quote in it reaches the command as
  // typed and does not break the payload.
  Answer open(const char* number, std::string window = "main") {
    return call("open_zoom_phone_window", json::write(Json{{"number", number}}), std::move(window));
  }
  // Keeps whole events, not a count, so a test can check which window was told and with what
  // payload.
  std::vector<platform::HeadlessHost::EmittedEvent> popup_errors() const {
    std::vector<platform::HeadlessHost::EmittedEvent> out;
    for (const auto& e : host.events())
      if (e.name == "zoom-phone-popup-error") out.push_back(e);
    return out;
  }
};

TEST_F(ZoomWindow, OpensOneDialerAndLoadsANewNumberIntoIt) {
  Answer a = open("+1 (555) 123-4567");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"reused":false})");
  auto* w = host.window("zoom-phone");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, kDialer);
  EXPECT_EQ(w->title, "Vantrel — Zoom Phone");
  EXPECT_EQ(w->settings.inner_size, (platform::LogicalSize{460, 820}));
  EXPECT_EQ(w->min_inner_size, (platform::LogicalSize{390, 640}));
  EXPECT_TRUE(w->settings.resizable);
  EXPECT_TRUE(w->settings.decorations);
  EXPECT_FALSE(w->settings.position.has_value());
  // Compared with a filled optional, so a window whose protection was never set fails even when
  // the expected value is false.
  EXPECT_EQ(w->capture_protected, std::optional<bool>(shell::screen_capture_protected()));

  // The same number: shown and focused, the page left where the user took it.
  ASSERT_TRUE(host.navigate("zoom-phone", std::string(kDialer) + "#keypad"));
  ASSERT_TRUE(host.hide("zoom-phone").has_value());
  ASSERT_TRUE(host.focus("main").has_value());
  // Spelled differently but the same number once cleaned, +15551234567, so it counts as a reuse
  // with nothing to load.
  a = open(" +1 555 123 4567\n");
  EXPECT_EQ(a.json, R"({"reused":true})");
  w = host.window("zoom-phone");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->url, std::string(kDialer) + "#keypad");

  // Another number: its own page, which the window's filter lets through; the old one no longer.
  a = open("+1 555 000 1111");
  EXPECT_EQ(a.json, R"({"reused":true})");
  EXPECT_EQ(host.window("zoom-phone")->url, "https://app.example.com/zoom-phone?number=%2B15550001111");
  EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main", "zoom-phone"}));
  struct Case {
    const char* url;
    bool allowed;
  };
  // The current number's page and the dialer page without a query are allowed, as are the sign-in
  // hosts, with the default port 443 written out or not. Any other number, the earlier one
  // included, is refused, and so are plain http, a trailing slash, the site's root and a foreign
  // host.
  const Case cases[] = {
      {"https://app.example.com/zoom-phone?number=%2B15550001111", true},
      {"https://app.example.com/zoom-phone#x", true},
      {"https://zoom.us/signin", true},
      {"https://app.zoom.us:443/wc", true},
      {"https://app.example.com/zoom-phone?number=1", false},
      {kDialer, false},
      {"http://app.example.com/zoom-phone", false},
      {"https://app.example.com/zoom-phone/", false},
      {"https://app.example.com/", false},
      {"https://elsewhere.example/zoom-phone", false},
  };
  for (const auto& c : cases) {
    // Allowed cases move the window, so the address is noted afresh each round; a refused one must
    // leave it exactly there.
    const std::string before = host.window("zoom-phone")->url;
    EXPECT_EQ(host.navigate("zoom-phone", c.url), c.allowed) << c.url;
    EXPECT_EQ(host.window("zoom-phone")->url, c.allowed ? std::string(c.url) : before) << c.url;
  }
}

// Each case has one thing wrong, and the checks after the loop show that none of them opened,
// loaded or showed a window.
TEST_F(ZoomWindow, RefusesBeforeTouchingAnyWindow) {
  struct Case {
    const char* web_app;
    const char* number;
    const char* window;
    const char* error;
  };
  // A plus is accepted only in front, and digits are counted without it: 2 and 16 fall just
  // outside the range of 3 to 15, and a lone plus has none. The web app setting must be a bare
  // https origin, so a path, user name or query is refused. `ghost` is never created and so gets a
  // sentence of its own.
  const Case cases[] = {
      {"https://app.example.com", "555#1", "main", "Enter a phone number without an extension or URL."},
      {"https://app.example.com", "+1 5+55", "main", "Enter a phone number without an extension or URL."},
      {"https://app.example.com", "12a3", "main", "Enter a phone number without an extension or URL."},
      {"https://app.example.com", "12", "main", "Enter a phone number containing 3 to 15 digits."},
      {"https://app.example.com", "1234567890123456", "main",
       "Enter a phone number containing 3 to 15 digits."},
      {"https://app.example.com", "+", "main", "Enter a phone number containing 3 to 15 digits."},
      {"http://app.example.com", "5551234", "main",
       "The Zoom dialer needs a configured HTTPS web app origin."},
      {"https://app.example.com/web", "5551234", "main",
       "The Zoom dialer needs a configured HTTPS web app origin."},
      {"https://u@app.example.com", "5551234", "main",
       "The Zoom dialer needs a configured HTTPS web app origin."},
      {"https://app.example.com?x=1", "5551234", "main",
       "The Zoom dialer needs a configured HTTPS web app origin."},
      {"not a url", "5551234", "main", "The web app origin is invalid."},
      {"https://app.example.com", "5551234", "zoom-phone",
       "Open the Zoom dialer from the Vantrel desktop app."},
      {"https://app.example.com", "5551234", "web-page",
       "Open the Zoom dialer from the Vantrel desktop app."},
      {"https://app.example.com", "5551234", "ghost", "Could not verify the calling window."},
  };
  // A window labelled as the dialer but on our own page, and one showing the web app itself.
  ASSERT_TRUE(host.create_window({.label = "zoom-phone", .title = "Dialer"}).has_value());
  ASSERT_TRUE(host.create_window({.label = "web-page", .title = "Web"}).has_value());
  // This window has an ordinary label but shows a page of the web app, while `zoom-phone` is on
  // the application's page under the dialer's label. Either is enough to be refused.
  host.window("web-page")->url = "https://app.example.com/zoom-phone";
  // Hidden first, so that a refused call which still showed the dialer would be noticed at the
  // end.
  ASSERT_TRUE(host.hide("zoom-phone").has_value());
  for (const auto& c : cases) {
    ::setenv("TARNWICK_WEBAPP_URL", c.web_app, 1);
    const Answer a = open(c.number, c.window);
    EXPECT_FALSE(a.ok) << c.number;
    EXPECT_EQ(a.json, json::write(Json(c.error))) << c.web_app << " " << c.number << " " << c.window;
  }
  EXPECT_EQ(host.window_labels(), (std::vector<std::string>{"main", "web-page", "zoom-phone"}));
  EXPECT_EQ(host.window("zoom-phone")->url, "vantrel://localhost/index.html");
  EXPECT_FALSE(host.window("zoom-phone")->visible);
}

TEST(ZoomDialerRules, Addresses) {
  struct Dial {
    const char* web_app;
    const char* number;
    const char* url;  // or the sentence
  };
  // A port in the origin is kept, and a number typed without a plus stays without one. Blanks,
  // tabs and line ends around the number are trimmed, but a non-breaking space inside it is
  // refused. That literal is split in two because a hex escape takes in all hex digits that follow
  // it, which would swallow `51234`.
  const Dial dials[] = {
      {"https://app.example.com:8443", "(555) 123-4567",
       "https://app.example.com:8443/zoom-phone?number=5551234567"},
      {"https://app.example.com", "+123456789012345",
       "https://app.example.com/zoom-phone?number=%2B123456789012345"},
      {"https://app.example.com/", "\t 555.123 \r\n", "https://app.example.com/zoom-phone?number=555123"},
      {"https://app.example.com", "555*1", "Enter a phone number without an extension or URL."},
      {"https://app.example.com", "tel:5551234", "Enter a phone number without an extension or URL."},
      {"https://app.example.com",
       "55\xC2\xA0"
       "51234",
       "Enter a phone number without an extension or URL."},
      {"https://app.example.com", " ", "Enter a phone number containing 3 to 15 digits."},
      {"https://app.example.com#x", "5551234", "The Zoom dialer needs a configured HTTPS web app origin."},
  };
  for (const auto& d : dials) {
    auto url = zoom_dialer_url(d.web_app, d.number);
    // The last column holds either the address or the error sentence, so one comparison covers
    // both outcomes.
    EXPECT_EQ(url ? *url : url.error().message, d.url) << d.web_app << " " << d.number;
  }

  struct SignIn {
    const char* url;
    bool allowed;
  };
  // Hosts are matched exactly, so a regional subdomain is refused. A user name in the address, a
  // port other than 443 or plain http is refused even on a host that is otherwise allowed.
  const SignIn sign_ins[] = {
      {"https://zoom.us/signin", true},
      {"https://app.zoom.us:443/", true},
      {"http://zoom.us/signin", false},
      {"https://zoom.us:8443/signin", false},
      {"https://user@zoom.us/", false},
      {"https://user:pw@app.zoom.us/", false},
      {"https://eu01web.zoom.us/signin", false},
      {"https://accounts.example.com/o/oauth2", false},
      {"not a url", false},
  };
  for (const auto& s : sign_ins) EXPECT_EQ(is_zoom_signin_url(s.url), s.allowed) << s.url;
}

TEST_F(ZoomWindow, TheDialerGetsOneSignInWindowAndTellsItsOpenerWhenItFails) {
  ASSERT_TRUE(open("5551234").ok);
  // Position and size are both given to show what becomes of them: the position is kept, while the
  // size gives way to the window's own 520 by 720.
  const platform::NewWindowRequest request{"https://zoom.us/signin?from=dialer",
                                           platform::LogicalPosition{40, 50},
                                           platform::LogicalSize{100, 100}};

  // Anything but Zoom's sign-in pages is refused without a word.
  for (const char* url : {"https://eu01web.zoom.us/signin", "http://zoom.us/", "https://zoom.us:8443/"}) {
    EXPECT_EQ(host.request_new_window("zoom-phone", {url, std::nullopt, std::nullopt}), std::nullopt) << url;
  }
  EXPECT_FALSE(host.has_window("zoom-phone-auth"));

  // The host answers with the label of the window that was made; a refused request gives nullopt.
  ASSERT_EQ(host.request_new_window("zoom-phone", request), std::optional<std::string>("zoom-phone-auth"));
  const auto* auth = host.window("zoom-phone-auth");
  EXPECT_EQ(auth->opener, "zoom-phone");
  EXPECT_EQ(auth->url, request.uri);
  EXPECT_EQ(auth->title, "Zoom sign-in");
  EXPECT_EQ(auth->settings.inner_size, (platform::LogicalSize{520, 720}));
  EXPECT_EQ(auth->settings.position, request.position);
  EXPECT_EQ(auth->capture_protected, std::optional<bool>(shell::screen_capture_protected()));
  // The sign-in window stays under the same address rule after it opens, and it may open no window
  // of its own.
  EXPECT_FALSE(host.navigate("zoom-phone-auth", "https://accounts.example.com/o/oauth2"));
  EXPECT_TRUE(host.navigate("zoom-phone-auth", "https://app.zoom.us/wc/home"));
  EXPECT_EQ(host.request_new_window("zoom-phone-auth", request), std::nullopt);

  // A second request brings the window forward and is refused.
  ASSERT_TRUE(host.hide("zoom-phone-auth").has_value());
  ASSERT_TRUE(host.focus("main").has_value());
  EXPECT_EQ(host.request_new_window("zoom-phone", request), std::nullopt);
  EXPECT_TRUE(host.window("zoom-phone-auth")->visible);
  EXPECT_TRUE(host.window("zoom-phone-auth")->focused);
  // Still the page reached by the navigation above, so the second request's address was not loaded
  // into the window.
  EXPECT_EQ(host.window("zoom-phone-auth")->url, "https://app.zoom.us/wc/home");
  EXPECT_TRUE(popup_errors().empty());

  // One that cannot be shown, and one that cannot be built: one event each to the opener.
  host.inject_failure(platform::HeadlessHost::Op::show, "gone", "zoom-phone-auth");
  EXPECT_EQ(host.request_new_window("zoom-phone", request), std::nullopt);
  EXPECT_EQ(popup_errors().size(), 1u);
  host.clear_failures();
  // The window has to be gone before the next request, or it would be brought forward and creation
  // never tried. Clearing the events lets the comparison below expect exactly one.
  ASSERT_TRUE(host.destroy("zoom-phone-auth").has_value());
  host.clear_events();
  host.inject_failure(platform::HeadlessHost::Op::create, "no", "zoom-phone-auth");
  EXPECT_EQ(host.request_new_window("zoom-phone", request), std::nullopt);
  // The event goes to `main`, which opened the dialer, and not to the dialer that asked for the
  // window.
  EXPECT_EQ(popup_errors(), (std::vector<platform::HeadlessHost::EmittedEvent>{
                                {"main", "zoom-phone-popup-error", R"("popup-unavailable")"}}));

  // An opener that has left the application's pages hears nothing.
  host.clear_events();
  // Creation is still set to fail, so the silence can only come from the page that `main` now
  // shows.
  host.window("main")->url = "https://elsewhere.example/";
  EXPECT_EQ(host.request_new_window("zoom-phone", request), std::nullopt);
  EXPECT_TRUE(popup_errors().empty());
}

}  // namespace
}  // namespace vantrel::features::phone::testing
