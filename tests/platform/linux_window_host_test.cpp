/*
 * Runs real GTK web windows on a virtual X display and checks what crosses between page and host.
 * A registered scheme serves the test pages, whose scripts call commands, follow links or open
 * windows, while handlers record what reaches the host. Handlers and listeners are set before the
 * host runs, and one of them calls quit once the awaited request or event has come; a watchdog
 * bounds each run. The recorded lists are compared after the loop has ended. Without a display
 * host the tests are skipped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/text_source.hpp"
#include "platform/linux/gtk_host.hpp"
#include "support/gtk_host.hpp"
#include "support/xvfb.hpp"

namespace vantrel::platform {
namespace {

using vantrel::testing::Watchdog;
using vantrel::testing::Xvfb;

// May return null, so a caller checks the pointer before use and skips with the display's own
// account of the problem.
std::unique_ptr<WindowHost> start_host() {
  return vantrel::testing::gtk_host_on_xvfb();
}

// Tries three ways to reach a command from a foreign frame: a bridge of its own, the parent's
// bridge, and a raw message with a made-up key. Each would leave a framed_ name in the recorded
// commands if it got through.
constexpr const char* kFrame = R"HTML(<!doctype html><script>
  if (window.__vantrel_invoke) window.__vantrel_invoke("framed_own", "{}");
  try { parent.__vantrel_invoke("framed_parent", "{}"); } catch (e) {}
  window.webkit.messageHandlers.vantrel.postMessage({ key: "guess", id: "1", cmd: "framed_post", payload: "{}" });
</script>)HTML";

// The page waits for the frame to load before it makes its first real call, so the frame's
// attempts come before the commands the test expects. It starts listening before it sends
// "report", because the host answers that command by emitting the event.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><title>bridge</title></head><body>
<script>
(async function () {
  // Without the run's key this must never reach a command.
  window.webkit.messageHandlers.vantrel.postMessage({ id: "x", cmd: "sneaky", payload: "{}" });
  // A frame of another origin gets no bridge and cannot borrow this page's.
  await new Promise(function (done) {
    const frame = document.createElement("iframe");
    frame.onload = done;
    frame.src = "vantrel://elsewhere/frame.html";
    document.body.appendChild(frame);
  });
  // A link away from the application's origin is handed out, never opened here.
  const a = document.createElement("a");
  a.href = "https://example.invalid/elsewhere?q=1";
  document.body.appendChild(a);
  a.click();
  try {
    const first = await window.__vantrel_invoke("echo", '{"n":41}');
    let refusal = null;
    try { await window.__vantrel_invoke("refuse", {}); } catch (e) { refusal = e; }
    const worker = await window.__vantrel_invoke("from_worker");
    window.__vantrel_listen("tw:test", function (p) {
      window.__vantrel_invoke("report_event", JSON.stringify(p));
    });
    await window.__vantrel_invoke("report", JSON.stringify({ first: first, refusal: refusal, worker: worker }));
  } catch (e) {
    window.__vantrel_invoke("report", JSON.stringify({ error: String(e) }));
  }
})();
</script></body></html>)HTML";

// The page drives the test: each answer leads to its next call, from "echo" through
// "report_event". The reload asked for there brings the page event that ends the run.
TEST(LinuxWindowHost, PageCallsCommandsThroughTheBridgeAndHearsEvents) {
  auto host = start_host();
  if (!host) GTEST_SKIP() << Xvfb::instance().problem();

  std::vector<std::string> requested_by;
  host->register_scheme("vantrel", [&](const SchemeRequest& r) {
    requested_by.push_back(r.window + " " + r.path);
    // Both pages share the scheme, and only the host part of the address tells them apart:
    // "elsewhere" gets the frame, any other address the main page.
    const bool frame = r.uri.starts_with("vantrel://elsewhere/");
    return SchemeResponse{200, "text/html", {{"Cache-Control", "no-store"}}, frame ? kFrame : kPage};
  });

  std::vector<std::string> links;
  host->set_link_handler([&](std::string uri) { links.push_back(std::move(uri)); });

  std::vector<std::string> names;
  std::string report, event_report, page_uri;
  std::vector<std::thread> workers;
  host->set_command_handler([&](CommandCall call, CommandReply reply) {
    // Recorded before the name is looked at, so a command that should have been refused would show
    // up in the final comparison even though no branch answers it.
    names.push_back(call.name);
    page_uri = call.page_uri;
    if (call.name == "echo") {
      EXPECT_EQ(call.payload, R"({"n":41})");
      reply.resolve(R"({"n":42})");
    } else if (call.name == "refuse") {
      EXPECT_EQ(call.payload, "{}");
      reply.reject(R"("That is not allowed.")");
    } else if (call.name == "from_worker") {
      // An answer not yet written is written into the page's script on the answering thread.
      workers.emplace_back([reply] {
        reply.resolve(vantrel::json::TextSource(*vantrel::json::Document::parse(std::string_view(R"({"b":"w\"\u0001","a":["worker"]})"))));
      });
    } else if (call.name == "report") {
      report = call.payload;
      reply.resolve("null");
      EXPECT_TRUE(host->emit_to("main", "tw:test", R"({"x":[1,2]})"));
    } else if (call.name == "report_event") {
      event_report = call.payload;
      reply.resolve("null");
      // A reload puts a new page in the window: listeners hear of it, as of the first load.
      EXPECT_TRUE(host->run_script("main", "location.reload()"));
    }
  });
  int new_pages = 0;
  host->add_window_event_listener([&](const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::page_replaced || e.label != "main") return;
    // The first load counts as one and the reload as two. Quitting here ends the run before the
    // reloaded page's script can add a second round of commands to the list.
    if (++new_pages == 2) host->quit();
  });

  WindowSettings s;
  s.label = "main";
  s.title = "Bridge";
  s.inner_size = {600, 500};
  ASSERT_TRUE(host->create_window(s));
  {
    Watchdog watchdog(*host);
    host->run();
    ASSERT_FALSE(watchdog.fired()) << "the page never finished; commands seen: " << names.size();
  }
  for (auto& t : workers) t.join();

  // The worker's object was parsed with "b" before "a" and arrives with "a" first; the quote and
  // the control character must survive the trip through the page's script.
  EXPECT_EQ(report, R"({"first":{"n":42},"refusal":"That is not allowed.","worker":{"a":["worker"],"b":"w\"\u0001"}})");
  EXPECT_EQ(event_report, R"({"x":[1,2]})");
  EXPECT_EQ(new_pages, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "refuse", "from_worker", "report", "report_event"}));
  // No address was set for the window, so this is also the check of where a window opens by
  // default.
  EXPECT_EQ(page_uri, "vantrel://localhost/index.html");
  EXPECT_EQ(links, (std::vector<std::string>{"https://example.invalid/elsewhere?q=1"}));
  ASSERT_FALSE(requested_by.empty());
  EXPECT_EQ(requested_by.front(), "main /index.html");
  // A request made by a frame carries the label of the window that holds the frame.
  EXPECT_NE(std::find(requested_by.begin(), requested_by.end(), "main /frame.html"), requested_by.end());
}

// The outside page first tries a navigation that its handler refuses, then, a tenth of a second
// later, opens a pop-up that the other handler allows. The pop-up's request for its page ends the
// run.
TEST(LinuxWindowHost, AnOutsidePageGoesOnlyWhereItsHandlersLetIt) {
  auto host = start_host();
  if (!host) GTEST_SKIP() << Xvfb::instance().problem();
  constexpr const char* kOutside = R"HTML(<!doctype html><script>
    location.href = "vantrel://elsewhere/refused.html";
    setTimeout(function () { window.open("vantrel://elsewhere/popup.html", "_blank", "width=100,height=100"); }, 100);
  </script>)HTML";
  std::vector<std::string> served;
  host->register_scheme("vantrel", [&](const SchemeRequest& r) {
    served.push_back(r.window + " " + r.path);
    // Quitting is posted rather than called here, since this handler still has its response to
    // return.
    if (r.path == "/popup.html") host->post([&] { host->quit(); });
    return SchemeResponse{200, "text/html", {}, r.path == "/outside.html" ? kOutside : "<!doctype html><title>p</title>"};
  });

  std::vector<std::string> navigations, requests;
  WindowSettings s;
  s.label = "outside";
  s.external_url = "vantrel://elsewhere/outside.html";
  s.navigation = [&](const std::string& uri) {
    navigations.push_back(uri);
    return uri.find("refused") == std::string::npos;
  };
  s.new_window = [&](const NewWindowRequest& request, const PopupBuilder& build) {
    requests.push_back(request.uri);
    WindowSettings popup;
    popup.label = "popup";
    // The pop-up is built blank and then loads the address the page asked for, as the request
    // served to "popup" shows.
    popup.external_url = "about:blank";
    popup.inner_size = {300, 200};
    return build(popup).has_value();
  };
  ASSERT_TRUE(host->create_window(s));
  {
    Watchdog watchdog(*host);
    host->run();
    ASSERT_FALSE(watchdog.fired()) << "the pop-up never loaded; pages served: " << served.size();
  }
  // Guards the two indexed reads below; further navigations are allowed and not compared.
  ASSERT_GE(navigations.size(), 2u);
  EXPECT_EQ(navigations[0], "vantrel://elsewhere/outside.html");
  EXPECT_EQ(navigations[1], "vantrel://elsewhere/refused.html");
  EXPECT_EQ(requests, (std::vector<std::string>{"vantrel://elsewhere/popup.html"}));
  // The refused address is missing from this list: it was turned down before the scheme was asked
  // for it.
  EXPECT_EQ(served, (std::vector<std::string>{"outside /outside.html", "popup /popup.html"}));
  EXPECT_EQ(*host->current_url("outside"), "vantrel://elsewhere/outside.html");
  EXPECT_TRUE(host->has_window("popup"));
}

TEST(LinuxWindowHost, ScreenAndMinimumSize) {
  auto host = start_host();
  if (!host) GTEST_SKIP() << Xvfb::instance().problem();
  host->register_scheme("vantrel", [](const SchemeRequest&) {
    return SchemeResponse{200, "text/html", {}, "<!doctype html><title>x</title>"};
  });

  const auto monitors = host->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  // With a scale factor of 1, logical and physical sizes have the same numbers, so the logical
  // minimum of 1000 by 680 can be compared directly with physical sizes below.
  EXPECT_EQ(monitors[0].frame, (PhysicalRect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(monitors[0].scale_factor, 1);
  ASSERT_TRUE(host->primary_monitor());
  EXPECT_TRUE(host->cursor_position());
  EXPECT_FALSE(host->capture_protection_enforceable());

  WindowSettings s;
  s.label = "main";
  s.inner_size = {1350, 850};
  s.min_inner_size = LogicalSize{1000, 680};
  ASSERT_TRUE(host->create_window(s));
  EXPECT_EQ(*host->scale_factor("main"), 1);

  // Asking for less than the minimum gets the minimum.
  PhysicalSize last;
  // Any other size is only remembered, so that a run cut off by the watchdog can report how far
  // the window got.
  host->add_window_event_listener([&](const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::resized) return;
    last = e.size;
    if (last == PhysicalSize{1000, 680}) host->quit();
  });
  // Asks for 300 by 200, below the minimum in both directions, so the run can end only when 1000
  // by 680 is reported.
  host->post([&] { ASSERT_TRUE(host->set_inner_size("main", {300, 200})); });
  {
    Watchdog watchdog(*host);
    host->run();
    EXPECT_FALSE(watchdog.fired()) << "last size " << last.width << "x" << last.height;
  }
  EXPECT_EQ(*host->inner_size("main"), (PhysicalSize{1000, 680}));

  // No loop runs between the call to destroy and the check, so the event has to reach listeners
  // before destroy returns.
  bool destroyed = false;
  host->add_window_event_listener([&](const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::destroyed && e.label == "main") destroyed = true;
  });
  ASSERT_TRUE(host->destroy("main"));
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(host->has_window("main"));
  EXPECT_EQ(host->show("main").error().message, "no window labelled main");
}

// A window the user cannot resize must still follow the program: it shrinks from 400 by 600 to 78
// by 78, below its first size in both directions, and its outer position must stay at 300, 200.
TEST(LinuxWindowHost, FixedSizeTransparentWindowChangesShape) {
  auto host = start_host();
  if (!host) GTEST_SKIP() << Xvfb::instance().problem();
  host->register_scheme("vantrel", [](const SchemeRequest&) {
    return SchemeResponse{200, "text/html", {}, "<!doctype html><title>x</title>"};
  });
  WindowSettings s;
  s.label = "ulo-popup";
  s.inner_size = {400, 600};
  s.visible = false;
  s.transparent = true;
  s.decorations = false;
  s.resizable = false;
  s.always_on_top = true;
  s.focused = false;
  ASSERT_TRUE(host->create_window(s));
  // Placed while still hidden, then shown; the position is compared only after the change of size.
  ASSERT_TRUE(host->set_position("ulo-popup", PhysicalPosition{300, 200}));
  ASSERT_TRUE(host->show("ulo-popup"));

  PhysicalSize last;
  host->add_window_event_listener([&](const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::resized) return;
    last = e.size;
    if (last == PhysicalSize{78, 78}) host->quit();
  });
  host->post([&] { ASSERT_TRUE(host->set_inner_size("ulo-popup", {78, 78})); });
  {
    Watchdog watchdog(*host);
    host->run();
    EXPECT_FALSE(watchdog.fired()) << "last size " << last.width << "x" << last.height;
  }
  EXPECT_EQ(*host->inner_size("ulo-popup"), (PhysicalSize{78, 78}));
  EXPECT_EQ(*host->outer_position("ulo-popup"), (PhysicalPosition{300, 200}));
}

}  // namespace
}  // namespace vantrel::platform
